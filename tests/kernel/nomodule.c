/* A shared object that is no module: it has no image. */
int nomodule_answer(void) { return 42; }
