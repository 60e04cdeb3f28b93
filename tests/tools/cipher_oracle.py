#!/usr/bin/env python3
"""A second, independent model of the password cipher, checked against gravix-labdb.

The model below is written in plain Python from the algorithm's rules alone: the
hexadecimal digits of pi are computed here, not copied, and every step is the
literal rule (the block function keeps its sixteen F terms rather than using the
shortcut they cancel to). The script then runs `gravix-labdb encrypt` and
`gravix-labdb decrypt` on a fixed-seed set of random texts, passphrases and
Base64 inputs and demands byte-identical output, messages and exit codes.

Usage: cipher_oracle.py PATH/TO/gravix-labdb   (exit 0 when everything agrees)
       cipher_oracle.py --self-test            (only the model's own checks)
"""

import base64
import concurrent.futures
import random
import subprocess
import sys

MASK = 0xFFFFFFFF


# ---------------------------------------------------------------- pi in hexadecimal

def _arctan_inv(x, scale):
    """arctan(1/x) * scale, by its alternating series in integers."""
    total = term = scale // x
    x2 = x * x
    n = 1
    sign = -1
    while term:
        term //= x2
        n += 2
        total += sign * (term // n)
        sign = -sign
    return total


def pi_fraction_words(count):
    """The first `count` 32-bit words of pi's fractional part, most significant first."""
    bits = 32 * count
    guard = 64
    scale = 1 << (bits + guard)
    # Machin: pi = 16 arctan(1/5) - 4 arctan(1/239)
    pi_scaled = 16 * _arctan_inv(5, scale) - 4 * _arctan_inv(239, scale)
    frac = (pi_scaled - 3 * scale) >> guard  # floor(frac(pi) * 2^bits), up to series error
    words = []
    for i in range(count):
        words.append((frac >> (bits - 32 * (i + 1))) & MASK)
    return words


_PI_WORDS = pi_fraction_words(18 + 4 * 256)
BF_P = _PI_WORDS[:18]
BF_S = [_PI_WORDS[18 + 256 * k: 18 + 256 * (k + 1)] for k in range(4)]


# ---------------------------------------------------------------- mixing and digest

def mix_round(a, b, c, d):
    d = (d + a) & MASK; a = (a + d) & MASK; d ^= d >> 7
    c = (c + d) & MASK; d = (d + c) & MASK; c ^= (c << 13) & MASK
    b = (b + c) & MASK; c = (c + b) & MASK; b ^= b >> 17
    a = (a + b) & MASK; b = (b + a) & MASK; a ^= (a << 9) & MASK
    d = (d + a) & MASK; a = (a + d) & MASK; d ^= d >> 3
    c = (c + d) & MASK; d = (d + c) & MASK; c ^= (c << 7) & MASK
    b = (b + c) & MASK; c = (c + b) & MASK; b ^= a >> 15  # A shifted, not B
    a = (a + b) & MASK; b = (b + a) & MASK; a ^= (a << 11) & MASK
    return a, b, c, d


def key_mix(x):
    a, b, c, d = x
    for _ in range(4):
        a, b, c, d = mix_round(a, b, c, d)
    return [d, c, b, a]


def words_le(data):
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def bytes_le(words):
    return b"".join(w.to_bytes(4, "little") for w in words)


def mix_cipher_init(key, rounds):
    k = words_le(key)
    rounds = max(4, min(16, rounds))
    sub = []
    for t in (0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC):
        a, b, c, d, e, f, g, h = k[0], t, k[1], t, k[2], t, k[3], t
        for _ in range(8):
            a ^= (b << 11) & MASK; d = (d + a) & MASK; b = (b + c) & MASK
            b ^= c >> 2; e = (e + b) & MASK; c = (c + d) & MASK
            c ^= (d << 8) & MASK; f = (f + c) & MASK; d = (d + e) & MASK
            d ^= e >> 16; g = (g + d) & MASK; e = (e + f) & MASK
            e ^= (f << 10) & MASK; h = (h + e) & MASK; f = (f + g) & MASK
            f ^= g >> 4; a = (a + f) & MASK; g = (g + h) & MASK
            g ^= (h << 8) & MASK; b = (b + g) & MASK; h = (h + a) & MASK
            h ^= a >> 9; c = (c + h) & MASK; a = (a + b) & MASK
        sub += [a, b, c, d, e, f, g, h]
    pairs = [(sub[2 * i], sub[2 * i + 1]) for i in range(16)]
    return rounds, pairs


def mix_cipher_encrypt(ctx, block):
    rounds, pairs = ctx
    w = words_le(block)
    l0, l1, r0, r1 = w[0], w[1], w[2], w[3]
    for s0, s1 in pairs[:rounds]:
        a, b, c, d = s1, l1, s0, l0
        a, b, c, d = mix_round(a, b, c, d)
        a, b, c, d = c, d, a, b
        a, b, c, d = mix_round(a, b, c, d)
        t0 = c ^ d ^ r0
        t1 = a ^ b ^ r1
        r0, r1 = l0, l1
        l0, l1 = t0, t1
    return bytes_le([r0, r1, l0, l1])


class Digest:
    def __init__(self):
        self.dig_index = 0
        self.digest = bytearray(b"".join(w.to_bytes(4, "big") for w in _PI_WORDS[:64]))
        self.key_index = 0
        self.key = [0x55555555] * 4

    def update(self, data):
        for b in data:
            self.digest[self.dig_index] ^= b
            self.dig_index = (self.dig_index + 1) % 256
            kb = bytearray(bytes_le(self.key))
            kb[self.key_index] ^= b
            self.key = words_le(bytes(kb))
            self.key_index += 1
            if self.key_index == 8:
                self.key = key_mix(self.key)
                self.key_index = 0

    def finalize(self, n):
        self.update(bytes([1, 0, 0, 0, 0, 0, 0, 0])[:8 - self.key_index])
        assert self.key_index == 0
        ctx = mix_cipher_init(bytes_le(self.key), 8)
        out = bytearray()
        for i in range(16):
            out += mix_cipher_encrypt(ctx, bytes(self.digest[16 * i:16 * i + 16]))
        return bytes(out[:n])


def hash_digest(data, n):
    h = Digest()
    h.update(data)
    return h.finalize(n)


def generate_key(passphrase):
    return hash_digest(passphrase, 16)


# ---------------------------------------------------------------- block cipher

class BF:
    def __init__(self, key):
        self.p = list(BF_P)
        self.s = [list(box) for box in BF_S]
        for i in range(18):
            word = 0
            for j in range(4):
                word = (word << 8) | key[(4 * i + j) % 16]
            self.p[i] ^= word
        l = r = 0
        for i in range(0, 18, 2):
            l, r = self.encrypt_words(l, r)
            self.p[i], self.p[i + 1] = l, r
        for k in range(4):
            for j in range(0, 256, 2):
                l, r = self.encrypt_words(l, r)
                self.s[k][j], self.s[k][j + 1] = l, r

    def f(self, x):
        s = self.s
        return ((((s[0][x >> 24] + s[1][(x >> 16) & 255]) & MASK) ^ s[2][(x >> 8) & 255])
                + s[3][x & 255]) & MASK

    def encrypt_words(self, l, r):
        l0, r0 = l, r  # every F sees the halves as they were on entry
        p = self.p
        l ^= p[0]
        for i in range(1, 16, 2):
            r ^= p[i] ^ self.f(l0)
            l ^= p[i + 1] ^ self.f(r0)
        r ^= p[17]
        return l, r

    def decrypt_words(self, l, r):
        l0, r0 = l, r
        p = self.p
        r ^= p[17]
        for i in range(16, 0, -2):
            l ^= p[i] ^ self.f(r0)
            r ^= p[i - 1] ^ self.f(l0)
        l ^= p[0]
        return l, r

    def block(self, data, encrypt):
        l, r = words_le(data)
        l, r = self.encrypt_words(l, r) if encrypt else self.decrypt_words(l, r)
        return bytes_le([l, r])


class CipherError(Exception):
    pass


def bf_encrypt_stream(data, key):
    bf = BF(key)
    n = len(data)
    out = bytearray()
    for i in range(n // 8):
        out += bf.block(data[8 * i:8 * i + 8], True)
    rest = n % 8
    last = bytearray(data[n - rest:] if rest else b"") + bytes(8 - rest)
    last[7] = rest
    out += bf.block(bytes(last), True)
    return bytes(out)


def bf_decrypt_stream(data, key):
    if len(data) < 8:
        raise CipherError("Invalid file format")
    bf = BF(key)
    whole = len(data) // 8 - 1
    out = bytearray()
    for i in range(whole):
        out += bf.block(data[8 * i:8 * i + 8], False)
    last = bf.block(data[8 * whole:8 * whole + 8], False)
    count = last[7]
    if count > 7:
        # Only a wrong passphrase or damaged text gets here; the tool reports it.
        raise CipherError("Invalid file format")
    return bytes(out) + last[:count]


# ---------------------------------------------------------------- Base64 text

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_VALUE = {c: i for i, c in enumerate(ALPHABET)}


def encode_base64(data):
    out = bytearray()
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        n = int.from_bytes(chunk + bytes(3 - len(chunk)), "big")
        chars = [ALPHABET[(n >> s) & 63] for s in (18, 12, 6, 0)]
        keep = len(chunk) + 1
        out += bytes(chars[:keep]) + b"=" * (4 - keep)
    return bytes(out)


def decode_base64(text, short_group):
    """Decodes by the group rules. `short_group` says what a trailing group of
    fewer than 4 characters does: "reject", "ignore" or "pad" (the bytes its
    characters fully determine: read as if filled up with "=", except that a
    lone character gives no byte)."""
    out = bytearray()
    for i in range(0, len(text), 4):
        group = text[i:i + 4]
        for c in group:
            if not 0x2B <= c <= 0x7A:
                raise CipherError("Invalid Base64 Character")
        if len(group) < 4:
            if short_group == "reject":
                raise CipherError("Invalid Base64 Character")
            if short_group == "ignore" or len(group) == 1:
                break
            group = group + b"=" * (4 - len(group))
        s = [_VALUE.get(c, 127) for c in group]
        out.append(((s[0] << 2) | (s[1] >> 4)) & 0xFF)
        if group[2] != ord("="):
            out.append(((s[1] << 4) | (s[2] >> 2)) & 0xFF)
            if group[3] != ord("="):
                out.append(((s[2] << 6) | s[3]) & 0xFF)
    return bytes(out)


def encrypt_string(passphrase, plain):
    return encode_base64(bf_encrypt_stream(plain, generate_key(passphrase)))


def decrypt_string(passphrase, text, short_group):
    data = decode_base64(text, short_group)
    return bf_decrypt_stream(data, generate_key(passphrase))


# ---------------------------------------------------------------- the model's own checks

def self_test():
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    check("P[0]", hex(BF_P[0]), hex(0x243F6A88))
    check("P[17]", hex(BF_P[17]), hex(0x8979FB1B))
    check("S0[0]", hex(BF_S[0][0]), hex(0xD1310BA6))
    check("S3[255]", hex(BF_S[3][255]), hex(0x3AC372E6))
    digest = b"".join(w.to_bytes(4, "big") for w in _PI_WORDS[:64])
    check("digest start", digest[:8].hex(), "243f6a8885a308d3")
    check("digest end", digest[-4:].hex(), "7c72e993")
    check("HashLMD(abc,16)", hash_digest(b"abc", 16).hex(),
          "2aa17baa76a4c4cd4b73a5f934b4cc1a")
    abcd = hash_digest(b"abcd", 16)
    abc = hash_digest(b"abc", 16)
    check("abcd differs from abc in every byte", all(x != y for x, y in zip(abc, abcd)), True)

    # The F terms cancel: a block amounts to XOR with the even and odd P words.
    bf = BF(generate_key(b"oracle"))
    even = odd = 0
    for i in range(0, 18, 2):
        even ^= bf.p[i]
        odd ^= bf.p[i + 1]
    rng = random.Random(7)
    for _ in range(20):
        l, r = rng.getrandbits(32), rng.getrandbits(32)
        check("reduced encrypt", bf.encrypt_words(l, r), (l ^ even, r ^ odd))
        check("reduced decrypt", bf.decrypt_words(l, r), (l ^ even, r ^ odd))

    # The text form is standard Base64 on the encoding side.
    for n in range(0, 20):
        data = bytes(rng.getrandbits(8) for _ in range(n))
        check("base64 %d" % n, encode_base64(data), base64.b64encode(data))
        check("base64 back %d" % n, decode_base64(encode_base64(data), "reject"), data)

    # Cipher text sizes and round trips.
    for n, size in ((0, 12), (7, 12), (8, 24), (20, 32)):
        text = encrypt_string(b"pass", b"x" * n)
        check("cipher size %d" % n, len(text), size)
        check("round trip %d" % n, decrypt_string(b"pass", text, "reject"), b"x" * n)
    check("empty ends with one '='", encrypt_string(b"k", b"")[-2:].count(b"="), 1)
    check("8 ends with '=='", encrypt_string(b"k", b"12345678").endswith(b"=="), True)
    check("20 has no '='", b"=" in encrypt_string(b"k", b"x" * 20), False)
    check("shared first block",
          encrypt_string(b"k", b"abcdefgh1")[:8], encrypt_string(b"k", b"abcdefgh2")[:8])
    return failures


# ---------------------------------------------------------------- comparison with the tool

def run_tool(tool, verb, passphrase, text):
    proc = subprocess.run([tool, verb, b"--passphrase=" + passphrase, "--", text],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def expect_encrypt(passphrase, text):
    return 0, encrypt_string(passphrase, text) + b"\n", b""


def expect_decrypt(passphrase, text, short_group):
    try:
        return 0, decrypt_string(passphrase, text, short_group) + b"\n", b""
    except CipherError as e:
        return 1, b"", str(e).encode() + b"\n"


def random_bytes(rng, n, low=1, high=255):
    return bytes(rng.randint(low, high) for _ in range(n))


def random_passphrase(rng):
    kind = rng.randrange(8)
    n = rng.randint(0, 100)
    if kind == 0:
        return b""
    if kind < 4:
        return bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                     for _ in range(n))
    return random_bytes(rng, n)


# Characters from "+" to "z" that are not in the alphabet: they decode as 127.
OUTSIDE = bytes(c for c in range(0x2B, 0x7B) if c not in _VALUE)


def random_cipher_text(rng):
    """Random valid-range Base64 text, biased towards the decoding rules' edges."""
    groups = rng.randint(0, 6)
    text = bytearray()
    for _ in range(groups):
        group = bytearray(rng.choice(ALPHABET) for _ in range(4))
        roll = rng.random()
        if roll < 0.15:
            group[2] = ord("=")  # ends the group after one byte, whatever follows
        elif roll < 0.25:
            group[3] = ord("=")
        elif roll < 0.35:
            group[rng.randrange(4)] = rng.choice(OUTSIDE)
        text += group
    roll = rng.random()
    if roll < 0.25:
        text += bytes(rng.choice(ALPHABET + b"=") for _ in range(rng.randint(1, 3)))
    elif roll < 0.3 and text:
        text[rng.randrange(len(text))] = rng.choice(b" \t\r\n!\"#$%&'()*{|}~\x7f\x80\xff")
    return bytes(text)


def random_edge_groups(rng, count):
    """Whole groups that exercise the decoding rules: "=" in position 3 with
    anything after it, "=" in position 4, "=" or other non-alphabet characters
    in positions where they count as 127."""
    text = bytearray()
    for _ in range(count):
        group = bytearray(rng.choice(ALPHABET) for _ in range(4))
        roll = rng.random()
        if roll < 0.3:
            group[2] = ord("=")
            group[3] = rng.choice(ALPHABET + OUTSIDE)
        elif roll < 0.45:
            group[3] = ord("=")
        elif roll < 0.75:
            for _ in range(rng.randint(1, 2)):
                group[rng.randrange(4)] = rng.choice(OUTSIDE)
        text += group
    return bytes(text)


def decodable_edge_text(rng, passphrase, short_group):
    """Cipher text whose leading groups exercise the decoding rules and whose
    decoded bytes still end in a final block with a valid count, so that the
    decrypted output shows every byte those groups decoded to. The tail may be
    left unpadded, followed by bytes the stream ignores, or by a lone character."""
    prefix = random_edge_groups(rng, rng.randint(1, 5))
    head = decode_base64(prefix, short_group)
    filler = random_bytes(rng, (-len(head)) % 8 + 8 * rng.randint(0, 1), 0, 255)
    final = bytearray(random_bytes(rng, 8, 0, 255))
    final[7] = rng.randint(0, 7)
    bf = BF(generate_key(passphrase))
    tail = filler + bf.block(bytes(final), True) + random_bytes(rng, rng.randint(0, 7), 0, 255)
    encoded = encode_base64(tail)
    if rng.random() < 0.5:
        encoded = encoded.rstrip(b"=")
    elif rng.random() < 0.5 and len(tail) % 3 == 0:
        encoded += bytes([rng.choice(ALPHABET)])
    return prefix + encoded


def build_cases(rng, short_group):
    cases = []  # (verb, passphrase, text, expected)
    fixed = [b"", b"A", b"SettingsPassphrase", b"BrambleQuoit51836"]
    for i in range(240):
        passphrase = fixed[i % len(fixed)] if i < 16 else random_passphrase(rng)
        n = rng.randint(0, 40)
        text = random_bytes(rng, n) if i % 3 else random_bytes(rng, n, 0x20, 0x7E)
        cases.append(("encrypt", passphrase, text, expect_encrypt(passphrase, text)))
        if i % 2 == 0:
            cipher = encrypt_string(passphrase, text)
            cases.append(("decrypt", passphrase, cipher,
                          expect_decrypt(passphrase, cipher, short_group)))
    for i in range(200):
        passphrase = random_passphrase(rng) if i % 4 else b"k"
        if i % 5 == 0:
            # Valid blocks with bytes appended that do not make a whole block.
            cipher = bf_encrypt_stream(random_bytes(rng, rng.randint(0, 20), 0, 255),
                                       generate_key(passphrase))
            text = encode_base64(cipher + random_bytes(rng, rng.randint(1, 7), 0, 255))
        else:
            text = random_cipher_text(rng)
        cases.append(("decrypt", passphrase, text,
                      expect_decrypt(passphrase, text, short_group)))
    for i in range(150):
        passphrase = random_passphrase(rng)
        text = decodable_edge_text(rng, passphrase, short_group)
        cases.append(("decrypt", passphrase, text,
                      expect_decrypt(passphrase, text, short_group)))
    edge = [
        b"", b"AAAA", b"AAAAAAAA", b"AAAAAAA=", b"AAAAAA==",
        b"AA=AAAAA", b"AA=A" * 3, b"AAA=" * 3,
        b"====" * 3, b"@@@@" * 3, b"[\\]^" * 3, b"AAAA AAAAAAA", b"AAAAAAAA\nAAA",
        b"AAAAAAAAAAA", b"AAAAAAAAAA", b"AAAAAAAAA", b"AAAAAAAAAAAA", b"AAAAAAAAAAAAA",
    ]
    for text in edge:
        cases.append(("decrypt", b"k", text, expect_decrypt(b"k", text, short_group)))
    return cases


def compare(tool, short_group):
    rng = random.Random(20261212)
    cases = build_cases(rng, short_group)
    mismatches = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda c: run_tool(tool, c[0], c[1], c[2]), cases)
        for case, got in zip(cases, results):
            verb, passphrase, text, want = case
            if got != want:
                mismatches.append("%s --passphrase=%r -- %r\n  tool:   %r\n  oracle: %r"
                                  % (verb, passphrase, text, got, want))
    return len(cases), mismatches


def main(argv):
    failures = self_test()
    for f in failures:
        print("model self-check failed: " + f)
    if failures:
        return 1
    if argv[1:] == ["--self-test"]:
        print("model self-checks pass")
        return 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    count, mismatches = compare(argv[1], "pad")
    for m in mismatches[:20]:
        print("MISMATCH " + m)
    print("%d cases, %d mismatches" % (count, len(mismatches)))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
