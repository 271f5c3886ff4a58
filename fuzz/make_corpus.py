#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: valid replies (and settings
documents) and the edge cases that matter. Run it again after changing a seed; the files are committed."""
import json
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

DEFAULT_BLOCK = bytes([0x00, 0x01, 0x02, 0x03, 0x01, 0x03, 0x00, 0x1E,
                       0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C])


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def text_reply(block, header=b"~00D018", fix=0):
    return header + block + bytes([(sum(block) + fix) & 0xFF])


def with_block(**changes):
    b = bytearray(DEFAULT_BLOCK)
    for index, value in changes.items():
        b[int(index[1:])] = value
    return bytes(b)


def modbus_reply(registers, station=1, fix=0):
    frame = bytes([station, 0x03, 0x18]) + registers
    crc = crc16(frame) ^ fix
    return frame + bytes([crc & 0xFF, crc >> 8])


def exception_reply(function, code, station=1):
    frame = bytes([station, function | 0x80, code])
    crc = crc16(frame)
    return frame + bytes([crc & 0xFF, crc >> 8])


def registers(**changes):
    # The register block of the default settings, high byte first.
    r = bytearray.fromhex("0000 0001 0002 0003 0000 0000 0003 001E 0000 0000 FFFE 800C".replace(" ", ""))
    for index, value in changes.items():
        i = int(index[1:])
        r[2 * i], r[2 * i + 1] = value >> 8, value & 0xFF
    return bytes(r)


corpora = {
    "poll_text": {
        "default": text_reply(DEFAULT_BLOCK),
        "tilde_alone": b"~",
        "checksum_off_by_one": text_reply(DEFAULT_BLOCK, fix=1),
        "bad_header": b"#" + text_reply(DEFAULT_BLOCK)[1:],
        "relay1_0x88": text_reply(with_block(b0=0x88)),
        "relay1_0x89": text_reply(with_block(b0=0x89)),
        "relay1_0x7f": text_reply(with_block(b0=0x7F)),
        "relay2_source9": text_reply(with_block(b1=0x09)),
        "relay3_source9_closed": text_reply(with_block(b2=0x89)),
        "input_usage_3": text_reply(with_block(b8=0x03)),
        "signal_time_0_delay_ffff": text_reply(with_block(b5=0, b6=0xFF, b7=0xFF)),
        "all_bits": text_reply(with_block(b10=0xFF, b11=0xFF, b12=0xFF, b13=0xFF)),
        "short_21": text_reply(DEFAULT_BLOCK)[:21],
        "long_40": text_reply(DEFAULT_BLOCK) + bytes(range(0x41, 0x41 + 18)),
    },
    "modbus_read": {
        "default": modbus_reply(registers()),
        "station_2": modbus_reply(registers(), station=2),
        "crc_wrong": modbus_reply(registers(), fix=0x0100),
        "exception": bytes.fromhex("018302C0F1"),
        "contact_0x02": modbus_reply(registers(r0=0x0201)),
        "relay2_source9": modbus_reply(registers(r1=0x0009)),
        "relay1_source_0xf1": modbus_reply(registers(r0=0x01F1)),
        "input_usage_3": modbus_reply(registers(r9=3)),
        "signal_time_0_delay_ffff": modbus_reply(registers(r6=0, r7=0xFFFF)),
        "signal_time_300": modbus_reply(registers(r6=300)),
        "ignored_registers": modbus_reply(registers(r3=0xFFFF, r4=0x1234, r5=0x5678, r8=0x9ABC)),
        "long_40": modbus_reply(registers()) + bytes(11),
    },
    "set_ack": {
        "ack": b"~00D0011",
        "ack_longer": b"~00D001100\r",
        "seven_bytes": b"~00D001",
        "refused": b"~00N0010",
        "one_byte": b"~",
    },
    "time_ack": {
        "ist_3": bytes([4, 0]) + b"~00D005IST",
        "sdt_30": bytes([61, 0]) + b"~00D008SDT",
        "ist_nine_bytes": bytes([0, 0]) + b"~00D005IS",
        "ist_as_request": bytes([2, 0]) + b"~00S005IST33",
        "sdt_wrong_word": bytes([1, 0]) + b"~00D008IST",
    },
    "modbus_write_ack": {
        "echo": bytes.fromhex("0110030900 0C104A".replace(" ", "")),
        "echo_crc_wrong": bytes.fromhex("01100309000C0000"),
        "byte5_differs": bytes.fromhex("011003090 00D104A".replace(" ", "")),
        "five_bytes": bytes.fromhex("0110030900"),
        "exception": bytes.fromhex("0190020000"),
    },
    # The function asked for, then the reply.
    "modbus_exception": {
        "read_illegal_address": bytes([0x03]) + bytes.fromhex("018302C0F1"),
        "write_illegal_function": bytes([0x10]) + exception_reply(0x10, 0x01),
        "code_zero": bytes([0x03]) + exception_reply(0x03, 0x00),
        "other_station": bytes([0x03]) + exception_reply(0x03, 0x02, station=2),
        "other_function": bytes([0x10]) + exception_reply(0x03, 0x02),
        "crc_wrong": bytes([0x03]) + bytes.fromhex("018302C0F2"),
        "four_bytes": bytes([0x03]) + bytes.fromhex("018302C0"),
        "then_more": bytes([0x03]) + bytes.fromhex("018302C0F1") + bytes(6),
        "read_reply": bytes([0x03]) + modbus_reply(registers()),
    },
    # Two bytes that pick the shape (top bit Modbus, next bit the write
    # function, the low five the bytes checked less one) and the read limit
    # less one, then the reply.
    "reply_length": {
        "text_poll": bytes([22, 29]) + text_reply(DEFAULT_BLOCK),
        "text_ack": bytes([7, 24]) + b"~00D0011",
        "text_limit_short": bytes([22, 9]) + text_reply(DEFAULT_BLOCK),
        "modbus_read": bytes([0x80 | 28, 28]) + modbus_reply(registers()),
        "modbus_read_exception": bytes([0x80 | 28, 28]) + bytes.fromhex("018302C0F1") + bytes(4),
        "modbus_write_ack": bytes([0xC0 | 7, 7]) + bytes.fromhex("01100309000C104A"),
        "modbus_write_exception": bytes([0xC0 | 7, 7]) + exception_reply(0x10, 0x02),
        "modbus_short": bytes([0x80 | 28, 28]) + bytes.fromhex("0183"),
        "modbus_limit_under_five": bytes([0x80 | 28, 2]) + bytes.fromhex("018302C0F1"),
    },
    # What a device server sends: the first byte of each seed chooses where the
    # harness splits the rest, so keep it as the split point.
    "telnet": {
        "ser2net_greeting": bytes([7]) + bytes.fromhex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c"),
        "settings_acks": bytes([12]) + bytes.fromhex(
            "fffa2c6901fff0fffa2c690efff0fffa2c6608fff0fffa2c6701fff0fffa2c6801fff0fffa2c6500000960fff0"),
        "reply_with_ff": bytes([9]) + b"~00D015" + bytes.fromhex("000102030103001e0000ffffff800cb1"),
        "escaped_rate": bytes([3]) + bytes.fromhex("fffa2c650000fffffffffff0"),
        "command_ends_sub": bytes([5]) + bytes.fromhex("fffa2c7001fff141"),
        "refusals": bytes([2]) + bytes.fromhex("fffe2cfffc00fffd18fffb1f"),
        "unfinished_sub": bytes([4]) + bytes.fromhex("fffa2c650000"),
    },
}



def settings_document(**changes):
    # A fresh window's settings as `poll --json` prints them; a change of
    # None drops the key, a dotted key reaches into an object.
    shown = ["ACFAIL", "BATTLOW", "ONBYPASS", "OVERLOAD", "OVERHEAT", "OUTPUTOFF", "UPSSHUTDOWN",
             "CHARGERFAIL", "BYPASSFAIL", "FANFAIL", "FUSEFAIL", "INVERTERBAD", "REPLACEBATT",
             "UPSDISCONNECT", "DISCHARGING", "MANUALBYPASS", "TESTFAIL", "GENERALFAIL"]
    hidden = ["SUMMARY", "BOOST", "BUCK"] + [str(n) for n in range(4, 15)]
    sources = ["0: Summary Alarm", "1:Power Fail", "2:Battery Low", "3:On Bypass"]
    d = {}
    for relay in range(4):
        d["relay%d" % (relay + 1)] = {"source": sources[relay], "contact": "Normal Open"}
    d.update({"input_usage": "Remote shutdown", "input_signal_time": 3, "shutdown_delay": 30,
              "summary_alarm": {name: True for name in shown},
              "summary_alarm_hidden": {name: False for name in hidden}})
    for key, value in changes.items():
        *path, last = key.split("__")
        target = d
        for part in path:
            target = target[part]
        if value is None:
            del target[last]
        else:
            target[last] = value
    return json.dumps(d, indent=2).encode()


corpora["settings_document"] = {
    "default": settings_document(),
    "compact": json.dumps(json.loads(settings_document()), separators=(",", ":")).encode(),
    "no_relay4": settings_document(relay4=None),
    "positions": settings_document(relay1__source=8, relay2__contact=1, input_usage=2),
    "limits": settings_document(input_signal_time=9, shutdown_delay=9999),
    "time_zero": settings_document(input_signal_time=0),
    "time_as_text": settings_document(input_signal_time="3"),
    "delay_too_long": settings_document(shutdown_delay=10000),
    "relay4_changed": settings_document(relay4__source="8:Output Off"),
    "unknown_key": settings_document(relay5={"source": "1:Power Fail", "contact": "Normal Open"}),
    "missing_key": settings_document(summary_alarm_hidden=None),
    "hidden_box_missing": settings_document(summary_alarm_hidden__BOOST=None),
    "tick_as_number": settings_document(summary_alarm__ACFAIL=1),
    "not_an_item": settings_document(relay3__source="9:Melted"),
    "null_usage": settings_document(input_usage=None).replace(b'"input_signal_time"', b'"input_usage": null, "input_signal_time"'),
    "array": b"[1, 2, 3]",
    "truncated": settings_document()[:100],
    "empty": b"",
    "key_with_newline": b'{"relay1\\n": 1}',
    "number_overflow": b'{"shutdown_delay": 48e888888888888}',
    "bad_utf8": b'{"relay1": "\xff"}',
    "key_like_a_refusal": b'{": 1 }": 1}',
    "empty_key": b'{"": 1}',
    "duplicate_key": b'{"shutdown_delay": 1, "shutdown_delay": 2}',
    "nul_then_garbage": settings_document() + b"\x00garbage",
    "nested_deep": b"[" * 40 + b"]" * 40,
    "misspelt_key": settings_document().replace(b'"shutdown_delay"', b'"shutdown_dealy"'),
}

for target, seeds in corpora.items():
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
