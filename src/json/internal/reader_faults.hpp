// The faults the reader reports, and their descriptions as the error texts give them.
#pragma once

#include <string_view>

namespace kavra::json::detail {

// Pairs each kind of parse failure with one fixed wording, so code that finds a failure names it
// by enumerator and describe supplies the words. The wording carries no position: the reader's
// error text puts " at line L column C" after it, so editing a string here changes what callers of
// parse receive.
enum class Fault {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicode,
    ControlCharacter,
    KeyMustBeString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
};

// The views point at string literals, so they stay valid for the whole run and can be kept without
// a copy.
inline std::string_view describe(Fault f) {
    switch (f) {
        case Fault::EofList: return "EOF while parsing a list";
        case Fault::EofObject: return "EOF while parsing an object";
        case Fault::EofString: return "EOF while parsing a string";
        case Fault::EofValue: return "EOF while parsing a value";
        case Fault::ExpectedColon: return "expected `:`";
        case Fault::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case Fault::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case Fault::ExpectedIdent: return "expected ident";
        case Fault::ExpectedValue: return "expected value";
        case Fault::InvalidEscape: return "invalid escape";
        case Fault::InvalidNumber: return "invalid number";
        case Fault::NumberOutOfRange: return "number out of range";
        case Fault::InvalidUnicode: return "invalid unicode code point";
        case Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Fault::KeyMustBeString: return "key must be a string";
        case Fault::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
        case Fault::TrailingComma: return "trailing comma";
        case Fault::TrailingCharacters: return "trailing characters";
        case Fault::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case Fault::RecursionLimit: return "recursion limit exceeded";
    }
    // Reached only when f holds a number that is no enumerator, as a cast can produce; without it
    // control would run off the end, which is undefined.
    return "";
}

}  // namespace kavra::json::detail
