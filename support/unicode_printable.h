// Whether a code point is printable in the sense of Go's strconv.IsPrint: a letter, mark,
// number, punctuation or symbol, or the ASCII space. Format characters (U+00AD soft hyphen,
// U+200B zero-width space), other spaces, controls, private-use, surrogates and unassigned
// code points are not.
#pragma once

namespace vantrell::support {

bool IsPrintableRune(char32_t r);

}  // namespace vantrell::support
