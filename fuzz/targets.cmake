# The fuzz harnesses, one per function that examines bytes from the card or
# from a file. fuzz/<name>_fuzz.cpp holds the harness, fuzz/corpus/<name>/ its seeds.
set(RELAYCARD_FUZZ_TARGETS poll_text modbus_read set_ack time_ack modbus_write_ack modbus_exception reply_length telnet settings_document)

# A harness of code outside the core would name its sources (from the top of
# the tree) and libraries here, as RELAYCARD_FUZZ_SOURCES_<name> and
# RELAYCARD_FUZZ_LIBS_<name>; scripts/fuzz.sh reads a longer input limit here.
set(RELAYCARD_FUZZ_LIBS_settings_document nlohmann_json::nlohmann_json)
# The Telnet codec is the network transport's, whose headers only its users see.
set(RELAYCARD_FUZZ_LIBS_telnet relaycard_network)
set(RELAYCARD_FUZZ_MAX_LEN_settings_document 2048)
# A document costs more than a reply: fewer random inputs in the ctest run.
set(RELAYCARD_FUZZ_SMOKE_INPUTS_settings_document 50000)
