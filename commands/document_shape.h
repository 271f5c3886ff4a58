#pragma once

#include <cstddef>
#include <string>

// The limits a JSON document from a file must keep before it is parsed into
// values: people and other programs write these files, and a hostile one
// must be refused, not followed. Pure; no file, no console.

// A settings document is about 1 KiB; a reader reads at most one byte more
// than this, so that a larger file (or /dev/zero) is refused, not swallowed.
constexpr std::size_t DocumentSizeLimit = 64 * 1024;

// Text from a document as a message quotes it: at most `limit` bytes, cut
// short with "..." (never inside a UTF-8 sequence).
std::string Clipped(const std::string& text, std::size_t limit = 60);

// A key as a refusal names it, clipped: as it is when a plain name (letters,
// digits, "_" and "-"), else JSON-quoted ("\"\"" for the empty key), so
// that the message stays one line of the shape "KEY: why" and sends the
// terminal nothing of the file's.
std::string KeyText(const std::string& key);

// Empty when `text` is at most DocumentSizeLimit bytes of one JSON value
// with nothing after it, no object or array nested deeper than `maxDepth`
// (the outermost is depth 1) and no key twice in one object. Otherwise the
// refusal, one line that starts with what it names: the key
// ("relay2.source: given twice") or "(document)" ("(document): not valid
// JSON: line 3, column 5: ..."), quoting no more than a few dozen bytes of
// the text. Checked without building the values, and without recursion.
std::string DocumentShapeProblem(const std::string& text, int maxDepth);
