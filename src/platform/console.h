// Console attachment of a printing run mode.
#pragma once

namespace emw {

// Makes standard output and error reach the parent's console when the program has none of its
// own (Windows); nothing to do where a program keeps its terminal.
void attach_console();

}  // namespace emw
