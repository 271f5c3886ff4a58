# The fuzz harnesses, one per function that examines bytes from the card or
# from a file. fuzz/<name>_fuzz.cpp holds the harness, fuzz/corpus/<name>/ its seeds.
set(RELAYCARD_FUZZ_TARGETS poll_text modbus_read set_ack time_ack modbus_write_ack telnet settings_document)

# A harness of code outside the core names its sources (from the top of the
# tree) and libraries here; scripts/fuzz.sh reads a longer input limit here.
set(RELAYCARD_FUZZ_SOURCES_settings_document cli/settings_format.cpp)
set(RELAYCARD_FUZZ_LIBS_settings_document nlohmann_json::nlohmann_json)
set(RELAYCARD_FUZZ_MAX_LEN_settings_document 2048)
# A document costs more than a reply: fewer random inputs in the ctest run.
set(RELAYCARD_FUZZ_SMOKE_INPUTS_settings_document 50000)
