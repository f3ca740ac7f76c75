#include "app/entry.h"

int main(int argc, char** argv) { return emw::app::run_main(argc, argv); }
