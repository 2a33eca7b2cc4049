// tests/ui/guiprog.cpp - the windows as a program of their own, as tandemo
// runs them with no mode; the end-to-end tests start two of these.
#include "ui/gui.h"

int main(int argc, char** argv) { return guimain(argc, argv); }
