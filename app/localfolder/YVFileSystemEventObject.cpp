/*
 * Renders one change record as text; a renamed folder ends in "isfolder:1, event:4".
 */
#include "app/localfolder/YVFileSystemEventObject.h"

std::string YVFileSystemEventObject::description() const
{
    return "orgpath:" + orgPath.value_or("(null)") + ", destpath:" + destPath +
           ", isfolder:" + std::to_string(isFolder ? 1 : 0) + ", event:" + std::to_string(event);
}
