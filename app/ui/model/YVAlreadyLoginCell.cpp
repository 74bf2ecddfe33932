/*
 * Gives a client row's button its text and its click action.
 */
#include "app/ui/model/YVAlreadyLoginCell.h"

std::string YVAlreadyLoginCell::buttonTitle()
{
    return "Log Out";
}

void YVAlreadyLoginCell::kickoutClick() const
{
    if (kickOutBlock_)
        kickOutBlock_(device_);
}
