"""The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, no reflection), for the tests that change
a page and write its checksum again."""


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x104C11DB7 if crc & 0x80000000 else crc << 1
    return crc
