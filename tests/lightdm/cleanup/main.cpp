// Stops and removes whatever LightDM rig tests that were killed left behind.
#include "LightDmRig.h"

#include <iostream>

int main()
{
    if (LightDmRig::Rig::unavailableReason())
        return 0;
    LightDmRig::Rig::cleanLeftovers();
    std::cout << "LightDM rig leftovers removed" << std::endl;
    return 0;
}
