#include "document_shape.h"

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The parser's own words without its "[json.exception.parse_error.101] parse
// error at " lead, and with the text it quotes ("last read: '...'") cut short.
std::string SyntaxProblem(const std::string& what)
{
    std::string text = what;
    if (text.rfind("[json.exception.", 0) == 0) {
        const auto close = text.find("] ");
        if (close != std::string::npos)
            text.erase(0, close + 2);
    }
    for (const char* lead : {"parse error at ", "parse error: "}) {
        if (text.rfind(lead, 0) == 0) {
            text.erase(0, std::strlen(lead));
            break;
        }
    }
    const std::string quoteLead = "last read: '";
    const auto quote = text.find(quoteLead);
    if (quote != std::string::npos) {
        const auto start = quote + quoteLead.size();
        auto end = text.find("'; ", start);
        if (end == std::string::npos)
            end = text.size() - (text.back() == '\'' ? 1 : 0);
        text.replace(start, end - start, Clipped(text.substr(start, end - start)));
    }
    return Clipped(text, 200);
}

// Walks the parser's events: the nesting, each object's keys so far, and
// the key each open value sits under, to name it in a refusal.
class ShapeCheck : public nlohmann::json_sax<Json> {
public:
    explicit ShapeCheck(int maxDepth) : maxDepth_(maxDepth) {}

    const std::string& problem() const { return problem_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        Level& level = levels_.back();
        level.key = level.path.empty() ? KeyText(name) : level.path + "." + KeyText(name);
        if (!level.keys.insert(name).second)
            return refuse(level.key + ": given twice; each key may appear once");
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        return refuse("(document): not valid JSON: " + SyntaxProblem(error.what()));
    }

private:
    struct Level {
        bool object = false;
        std::string path;  // the key this object or array is the value of
        std::string key;   // in an object, the key whose value comes next
        std::set<std::string> keys;
    };

    // Where the next value sits: the key it is the value of, or the
    // document itself (an array's items go under the array's own name).
    std::string here() const
    {
        if (levels_.empty())
            return {};
        const Level& level = levels_.back();
        return level.object ? level.key : level.path;
    }

    bool open(bool object)
    {
        const std::string path = here();
        if (static_cast<int>(levels_.size()) >= maxDepth_)
            return refuse((path.empty() ? "(document)" : path) +
                          ": nested deeper than a settings document goes (" + std::to_string(maxDepth_) +
                          (maxDepth_ == 1 ? " level)" : " levels)"));
        levels_.push_back(Level{object, path, {}, {}});
        return true;
    }

    bool close()
    {
        levels_.pop_back();
        return true;
    }

    bool refuse(const std::string& why)
    {
        if (problem_.empty())
            problem_ = why;
        return false;
    }

    int maxDepth_;
    std::vector<Level> levels_;
    std::string problem_;
};

}  // namespace

std::string Clipped(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

std::string KeyText(const std::string& key)
{
    // Every key of a settings document is a plain name; any other is quoted,
    // so that "KEY: why" still reads as one (a key may be empty, hold ": "
    // or a dot, or control characters that must not reach the terminal, or
    // a bidi control that turns the rest of the line around: escaped to ASCII).
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(std::isalnum(byte) || c == '_' || c == '-'))
            return Clipped(Json(key).dump(-1, ' ', true, Json::error_handler_t::replace));
    }
    return key.empty() ? "\"\"" : Clipped(key);
}

std::string DocumentShapeProblem(const std::string& text, int maxDepth)
{
    if (text.size() > DocumentSizeLimit)
        return "(document): larger than " + std::to_string(DocumentSizeLimit / 1024) +
               " KiB; a settings document is about 1 KiB";
    // The parser takes a NUL for the end of its input and would not see what follows.
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
        return "(document): a NUL byte at byte " + std::to_string(nul + 1) + "; a JSON document is text";
    ShapeCheck check(maxDepth);
    if (Json::sax_parse(text, &check) && check.problem().empty())
        return {};
    return check.problem().empty() ? "(document): not valid JSON" : check.problem();
}
