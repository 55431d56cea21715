// routecon: the routing console program; everything but main lives in the console library.
#include "zr_test.h"

int main(int argc, char **argv)
{
    return zr_test_main(argc, argv);
}
