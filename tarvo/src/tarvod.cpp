// tarvod: the control daemon. Takes no command line.
#include "qelvo_tarvo_main.h"

int main()
{
    return qelvo_tarvo_main();
}
