// Compiled into every test program, so the leak checker knows these however the program is run.
// Fontconfig keeps its font cache for the life of the process and never frees it; the text layer
// of generated test PDFs and poppler's font lookup both go through it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
