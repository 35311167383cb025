/*
 * What the tools controller's tests share.
 */
#pragma once

#include "xpc.h"

#include <cstdint>
#include <string>
#include <vector>

/* The command words of a helper request, in order. */
inline std::vector<std::string> requestArguments(const xpc_dictionary &d)
{
    std::vector<std::string> out;
    int64_t n = 0;
    d.get_int64("n", &n);
    for (int64_t i = 0; i < n; i++)
        if (const std::string *a = d.get_string("a" + std::to_string(i)))
            out.push_back(*a);
    return out;
}
