// Owns the precompiled header that every test program reuses: built with
// the flags all of them share and no definitions of its own.
