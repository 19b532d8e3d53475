// The value of one hexadecimal digit, for the parsers of codes, forms and keys.
#pragma once

namespace rt {

// 0-15, or -1 for anything that is not a hexadecimal digit.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace rt
