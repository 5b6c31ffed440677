#include <cstdio>

#include "areapred/dialogue.hpp"

int main() { return areapred::run_dialogue(stdin, stdout, stderr); }
