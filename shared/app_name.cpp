/*
 * app_name.cpp -- the application's display name.
 */
#include "app_name.h"

// Lets a bundle extend the default name but not replace it, and caches the first answer in a
// function-local static, so later bundle changes go unseen.
std::string makeAppDisplayName(bundle_info &bundle)
{
    const plist_value *v = bundle.info_value("CFBundleDisplayName");
    if (v && v->kind == plist_value::STRING && v->string.rfind(kDefaultAppDisplayName, 0) == 0 &&
        v->string.find("File System") == std::string::npos)
        return v->string;
    return kDefaultAppDisplayName;
}

const std::string &appDisplayName()
{
    static const std::string name = makeAppDisplayName(main_bundle());
    return name;
}
