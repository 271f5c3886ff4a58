# The fuzz harnesses, one per function that examines bytes from the card.
# fuzz/<name>_fuzz.cpp holds the harness, fuzz/corpus/<name>/ its seeds.
set(RELAYCARD_FUZZ_TARGETS poll_text modbus_read set_ack time_ack modbus_write_ack telnet)
