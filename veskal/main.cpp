#include <cstdio>

#ifndef VESKAL_NO_MAIN
int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "usage: veskal TARGET COMMAND [ARGS...]\n");
    return 2;
}
#endif
