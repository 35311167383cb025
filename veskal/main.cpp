/*
 * main.cpp -- the veskal program: the command-line tool over the engine
 * (and, started by launchd, the privileged helper).
 */
#include "veskal.h"

int main(int argc, char **argv)
{
    return veskal_main(argc, argv);
}
