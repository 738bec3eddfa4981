"""The eFuse dumps the preview checks render, built from their records so that no binary file
has to live in the repository."""

STREAM_END = 0x508
SIZE = 4096

# The synthetic image of the self-test: five PLA records, MAC 88C9B34A710E, stream end 0x023.
SYNTHETIC_RECORDS = bytes.fromhex(
    "25C00088C9B34A710E" "27DD8A0000BF030000BF01" "20E85B02" "20E8220A" "23D3A010010101")


def image_of(records):
    assert len(records) <= STREAM_END, "records overrun the stream area"
    return records + b"\xff" * (SIZE - len(records))


def synthetic():
    return image_of(SYNTHETIC_RECORDS)


def pla(address, payload):
    return bytes([0x20 | (len(payload) - 1), address >> 8, address & 0xFF]) + payload


def usb(address, payload):
    return bytes([0x40 | (len(payload) - 1), address >> 8, address & 0xFF]) + payload


def custom_serial(text):
    """The stored serial block and the serial index 6 that makes the adapter report it."""
    return usb(0xC9C0, b"\xff\x20\x03" + text.encode("ascii")) + usb(0xC012, b"\x06")


def change_records(limit):
    """Changes after the synthetic image: new MACs one after another, every fifth with a custom
    serial and every seventh back to following the MAC; at most `limit` of them, fewer when the
    stream area is used up first."""
    records = bytearray(SYNTHETIC_RECORDS)
    change = 0
    while change < limit:
        mac = bytes([0x88, 0xC9, 0xB3, 0x4A, 0x70 + change // 256, change % 256])
        step = pla(0xC000, mac)
        if change % 5 == 4:
            step += custom_serial(f"{change:015X}")
        elif change % 7 == 6:
            step += usb(0xC012, b"\x07")
        if len(records) + len(step) > STREAM_END:
            break
        records += step
        change += 1
    return bytes(records)


def with_changes(limit):
    return image_of(change_records(limit))


def nearly_full(free_at_most=40):
    """Years of changes, until the stream area is all but used up."""
    records = change_records(STREAM_END)
    assert len(records) >= STREAM_END - free_at_most
    return image_of(records)


if __name__ == "__main__":
    # dumps.py {synthetic|nearly-full|changes N} PATH
    import sys
    kind = sys.argv[1]
    image = {"synthetic": synthetic, "nearly-full": nearly_full}.get(kind)
    image = image() if image else with_changes(int(sys.argv[2]))
    with open(sys.argv[-1], "wb") as file:
        file.write(image)
