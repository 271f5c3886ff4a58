// The settings document that `update FILE` and `diff FILE` read (and the
// window's Open Settings): SettingsFromJsonText over any bytes. People and
// other programs write these files, so nothing in them may crash the reader.
//
// Properties:
//  - nothing escapes: every input is either refused or taken;
//  - a refusal is one short line that names what it refused ("key: why" or
//    "(document): ..."), quoting no long run of the input, and leaves the
//    controls exactly as they were;
//  - a document taken round-trips: SettingsToJson of the controls is taken
//    again into other controls, which then hold the same settings and give
//    the same document; and every value of the input document is what the
//    controls now hold.

#include <string>

#include "fuzz_support.h"
#include "settings_document.h"

namespace {

// Settings unlike a fresh window's, so that a refusal that changed anything
// shows; relay 4 as every window holds it (a load never changes it).
CardRecord StartingRecord()
{
    CardRecord record = fuzz::SentinelRecord();
    record.selectPosition(RelaySourceList(4), Relay4Source);
    record.selectPosition(RelayContactList(4), Relay4Contact);
    return record;
}

void CheckRefusal(const std::string& refusal, const CardRecord& record, const CardRecord& before)
{
    FUZZ_CHECK(record == before);
    FUZZ_CHECK(refusal.find('\n') == std::string::npos);
    // The longest of the tool's own words (a list's items) and two clipped quotes.
    FUZZ_CHECK(refusal.size() <= 600);
    const auto colon = refusal.find(": ");
    FUZZ_CHECK(colon != std::string::npos && colon > 0);
}

// Each value of the input is the one shown, but that a list's item may come
// as its position (which the round trip above covers).
bool Agrees(const SettingsJson& given, const SettingsJson& shown)
{
    if (given.is_object()) {
        if (!shown.is_object())
            return false;
        for (const auto& [key, value] : given.items())
            if (!shown.contains(key) || !Agrees(value, shown.at(key)))
                return false;
        return true;
    }
    if (given.is_number_integer() && shown.is_string())
        return true;
    return given == shown;
}

void CheckRoundTrip(const std::string& text, const CardRecord& record)
{
    const SettingsJson shown = SettingsToJson(record);
    CardRecord again = StartingRecord();
    FUZZ_CHECK(SettingsFromJson(shown, again).empty());
    FUZZ_CHECK(again == record);
    FUZZ_CHECK(SettingsToJson(again) == shown);
    FUZZ_CHECK(SettingsFromJsonText(shown.dump(), again).empty());
    FUZZ_CHECK(again == record);

    // What the document said is what the controls hold now.
    FUZZ_CHECK(Agrees(SettingsJson::parse(text), shown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CardRecord before = StartingRecord();
    CardRecord record = before;
    const std::string refusal = SettingsFromJsonText(text, record);
    if (!refusal.empty())
        CheckRefusal(refusal, record, before);
    else
        CheckRoundTrip(text, record);
    return 0;
}

// The standalone driver's random inputs are mostly broken JSON; half of them
// become a whole document of the fresh window's settings with one value
// changed, one key dropped or one added, chosen by the input's bytes, so the
// checks behind the parser are reached too.
void fuzz::Repair(Bytes& input)
{
    static const char* const Values[] = {
        "null", "true", "0", "-1", "1", "9", "10", "9999", "10000", "4294967297", "1.5", "1e300", "\"3\"",
        "\"x\"", "\"Normal Close\"", "\"8:Output Off\"", "\"Test until battery low\"", "[]", "{}", "\"\"",
    };
    SettingsJson document = SettingsToJson(CardRecord());
    if (input.empty())
        input.push_back(0);
    const auto pick = [&input](std::size_t at, std::size_t count) {
        return static_cast<std::size_t>(input[at % input.size()]) % count;
    };
    std::vector<SettingsJson*> slots;
    std::vector<std::string> keys;
    for (auto& [key, value] : document.items()) {
        if (value.is_object())
            for (auto& [inner, innerValue] : value.items()) {
                slots.push_back(&innerValue);
                keys.push_back(key + "." + inner);
            }
        else {
            slots.push_back(&value);
            keys.push_back(key);
        }
    }
    const std::size_t slot = pick(1, slots.size());
    switch (pick(0, 4)) {
    case 0: {  // drop a key
        const std::string& key = keys[slot];
        const auto dot = key.find('.');
        if (dot == std::string::npos)
            document.erase(key);
        else
            document[key.substr(0, dot)].erase(key.substr(dot + 1));
        break;
    }
    case 1:  // add one
        document[pick(2, 2) ? "relay5" : "summary_alarm"]["extra"] = true;
        break;
    default:
        *slots[slot] = SettingsJson::parse(Values[pick(2, sizeof Values / sizeof Values[0])]);
    }
    const std::string text = document.dump();
    input.assign(text.begin(), text.end());
}
