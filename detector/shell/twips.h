#pragma once

#include <QRect>

namespace torv {

// Places and sizes of the window designs are in twips, 15 to the pixel at 96 dots per inch.
constexpr int twips(int t)
{
    return t / 15;
}

// A rectangle given as left, top, width and height in twips.
inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

} // namespace torv
