# Its file checks by stat(), which takes the UTF-8 code page of varnel.exe,
# not by std::filesystem, which would read names in the C runtime's.
varnel_header_package(CLI11::CLI11 CLI11_HAS_FILESYSTEM=0)
