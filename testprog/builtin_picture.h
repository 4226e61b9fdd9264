#pragma once
// The progress window's own picture: 288 x 216 pixels, 24 bits per pixel,
// drawn in code (a measurement card with its signal and the series name).

#include <QImage>

namespace testprog {

inline constexpr int BUILTIN_PICTURE_WIDTH = 288;
inline constexpr int BUILTIN_PICTURE_HEIGHT = 216;

QImage BuiltinPicture();

}  // namespace testprog
