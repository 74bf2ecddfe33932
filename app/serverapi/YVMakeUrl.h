#pragma once

// Pages of the drive web site built from the items selected in the file manager: sending files by mail
// and the lock information of files. Paths without a file node in the merged tree add nothing; a page
// with no key is not made.

#include <optional>
#include <string>
#include <vector>

class YVMakeUrl
{
public:
    // The drive web site's https address for production (the environment rewrite comes when a page opens).
    static std::string driveWebBaseUrl();

    // "<web>/passToMail?key=K1&key=K2…" with the resource keys of the selected files, in selection order.
    static std::optional<std::string> makeSendEmailUrl(const std::vector<std::string>& paths);
    // "<web>/forward?cmd=shortcut&page=lockInfo/K1%7CK2…" with the keys of the selected locked files.
    static std::optional<std::string> makeLockInfoUrl(const std::vector<std::string>& paths);
    // A resource key as a page address takes it: every character but letters, digits and "-._~"
    // percent-encoded, so a key holding "&" or "?" cannot change the page's query. Plain keys are unchanged.
    static std::string pageKey(const std::string& resourceKey);
};
