#pragma once

#include <QRect>

// Places and sizes are written in twips, as the layouts give them; 15 twips
// are one pixel at 96 dots per inch.
constexpr int TwipsPerPixel = 15;

constexpr int twips(int value)
{
    return (value + TwipsPerPixel / 2) / TwipsPerPixel;
}

inline QRect twips(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
