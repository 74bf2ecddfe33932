#include "app/localfolder/YVSparseFileManager.h"

#include "app/localfolder/YVFileTypeManager.h"

bool YVSparseFileManager::isSparseFile(const std::string& path)
{
    return YVFileTypeManager::isSparseFileOf(path);
}
