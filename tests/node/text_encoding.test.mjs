// The TextEncoding object inside real Node: a table of cases per charset, the names it
// accepts, byte-order marks, the arguments it is given, and agreement with Node's own
// TextDecoder, TextEncoder and Buffer on valid input.
import assert from 'node:assert/strict';
import { constants } from 'node:buffer';
import { test } from 'node:test';

import { collectUntil, gc, loadModule } from './native_module.mjs';

const m = loadModule('text_encoding');
const textEncoding = m.textEncoding();
const { encodeBuffer, decodeBuffer } = textEncoding;

const bytes = (hex) => new Uint8Array(Buffer.from(hex.replaceAll(' ', ''), 'hex'));
// The encoded bytes as hex, or undefined.
const encoded = (text, name) => {
  const result = encodeBuffer(text, name);
  if (result === undefined) {
    return undefined;
  }
  assert.ok(result instanceof ArrayBuffer, `an ArrayBuffer, not ${result}`);
  return Buffer.from(result).toString('hex');
};
const hexOf = (hex) => hex.replaceAll(' ', '');
const show = (text) => JSON.stringify(text);

// Every charset: a text with its exact bytes, the bytes of U+0000, byte strings not valid in
// it and characters it cannot represent. Default-ignorable characters (U+00AD, U+034F, U+200B)
// are listed where the charset lacks them: they must fail, not vanish.
const charsets = [
  {
    name: 'utf-8',
    text: 'h\u00e9llo \u20ac\u{1F600}',
    bytes: '68 c3a9 6c6c6f 20 e282ac f09f9880',
    nul: '00',
    invalid: ['c328', 'c080', 'eda080', 'f4908080', 'e282', '80', 'ff', 'f888808080', '6fe080af'],
    unrepresentable: [],
  },
  {
    name: 'utf-16le',
    text: 'h\u00e9\u20ac\u{1F600}',
    bytes: '6800 e900 ac20 3dd8 00de',
    nul: '0000',
    invalid: ['61', '00d8', '00d86100', '00dc6100', '610062'],
    unrepresentable: [],
  },
  {
    name: 'utf-16be',
    text: 'h\u00e9\u20ac\u{1F600}',
    bytes: '0068 00e9 20ac d83d de00',
    nul: '0000',
    invalid: ['00', 'd800', 'd8000061', 'dc000061'],
    unrepresentable: [],
  },
  {
    name: 'us-ascii',
    text: 'Hello, world~',
    bytes: Buffer.from('Hello, world~').toString('hex'),
    nul: '00',
    invalid: ['80', 'ff', '61c3a9'],
    unrepresentable: ['\u00e9', '\u00ad', '\u200b', '\u{1F600}'],
  },
  {
    name: 'iso-8859-1',
    text: 'caf\u00e9 \u00ff\u00a0\u00ad\u0080',
    bytes: '636166e9 20 ffa0ad80',
    nul: '00',
    invalid: [],
    unrepresentable: ['\u20ac', '\u0100', '\u034f', '\u200b', '\u{1F600}'],
  },
  {
    name: 'windows-1252',
    text: '\u20ac\u201c\u00e9\u201d\u00ad',
    bytes: '80 93 e9 94 ad',
    nul: '00',
    invalid: [],
    unrepresentable: ['\u0100', '\u034f', '\u2028', '\u{1F600}'],
  },
  {
    name: 'shift_jis',
    text: 'a\u3042\u65e5\u672c\uff71',
    bytes: '61 82a0 93fa 967b b1',
    nul: '00',
    invalid: ['82', 'a0', '80', '8540', '8220'],
    unrepresentable: ['\u20ac', '\u00ad', '\u{1F600}', '\uf86f'],
  },
  {
    name: 'euc-jp',
    text: 'a\u3042\u65e5\u672c\uff71\u02d8',
    bytes: '61 a4a2 c6fc cbdc 8eb1 8fa2af',
    nul: '00',
    invalid: ['a4', 'ff', '8e', 'a4a2a4', '8fa2'],
    unrepresentable: ['\u20ac', '\u00ad', '\u{1F600}'],
  },
  {
    name: 'gb18030',
    text: '\u4e2d\u6587\u00e9\u{1F600}',
    bytes: 'd6d0 cec4 a8a6 9439fc36',
    nul: '00',
    invalid: ['80', 'ff', '81', '8130', '813081'],
    unrepresentable: [],
  },
  {
    name: 'big5',
    text: 'a\u4e2d\u6587',
    bytes: '61 a4a4 a4e5',
    nul: '00',
    invalid: ['a4', 'a420', 'a4a4a4'],
    unrepresentable: ['\u0100', '\u00ad', '\u{1F600}'],
  },
  {
    name: 'koi8-r',
    text: '\u041f\u0440\u0438\u0432\u0435\u0442',
    bytes: 'f0 d2 c9 d7 c5 d4',
    nul: '00',
    invalid: [],
    unrepresentable: ['\u00e9', '\u00ad', '\u0100', '\u{1F600}'],
  },
];

// No charset can carry a surrogate without its partner.
const loneSurrogates = ['\ud800', '\udc00', 'a\ud83d', '\ude00b', '\ud800\ud800', '\udc00\ud800'];

for (const c of charsets) {
  test(`${c.name}: the text encodes to its bytes and the bytes decode to it`, () => {
    assert.equal(encoded(c.text, c.name), hexOf(c.bytes));
    assert.equal(decodeBuffer(bytes(c.bytes), c.name), c.text);
    // Names match without regard to case.
    assert.equal(encoded(c.text, c.name.toUpperCase()), hexOf(c.bytes));
    assert.equal(decodeBuffer(bytes(c.bytes), c.name.toUpperCase()), c.text);
  });

  test(`${c.name}: U+0000 is carried like any other character, both ways`, () => {
    const text = `${c.text}\0${c.text}\0`;
    const hex = hexOf(c.bytes + c.nul + c.bytes + c.nul);
    assert.equal(encoded(text, c.name), hex);
    assert.equal(decodeBuffer(bytes(hex), c.name), text);
    assert.equal(encoded('\0', c.name), c.nul);
    assert.equal(decodeBuffer(bytes(c.nul), c.name), '\0');
  });

  test(`${c.name}: bytes not valid in it decode to the empty string`, () => {
    for (const invalid of c.invalid) {
      assert.equal(decodeBuffer(bytes(invalid), c.name), '', invalid);
      assert.equal(decodeBuffer(bytes(c.bytes + invalid), c.name), '', `after the text: ${invalid}`);
    }
  });

  test(`${c.name}: a character it cannot represent encodes to undefined`, () => {
    for (const character of [...c.unrepresentable, ...loneSurrogates]) {
      assert.equal(encodeBuffer(character, c.name), undefined, show(character));
      assert.equal(encodeBuffer(c.text + character + c.text, c.name), undefined,
        `inside the text: ${show(character)}`);
    }
  });

  test(`${c.name}: long text round-trips`, () => {
    const text = `${c.text}\0`.repeat(20_000);
    const result = encodeBuffer(text, c.name);
    assert.equal(Buffer.from(result).toString('hex'), hexOf(c.bytes + c.nul).repeat(20_000));
    assert.equal(decodeBuffer(result, c.name), text);
  });

  test(`${c.name}: a typed array decodes only the bytes it views`, () => {
    const text = bytes(c.bytes);
    // Bytes around the view that would change the result were they read.
    const around = c.invalid.length > 0 ? bytes(c.invalid[0]) : bytes(c.nul);
    const whole = new Uint8Array(around.length + text.length + around.length);
    whole.set(around, 0);
    whole.set(text, around.length);
    whole.set(around, around.length + text.length);
    const view = new Uint8Array(whole.buffer, around.length, text.length);
    assert.equal(decodeBuffer(view, c.name), c.text);
    assert.equal(decodeBuffer(new Int8Array(whole.buffer, around.length, text.length), c.name),
      c.text);
    assert.equal(decodeBuffer(whole.buffer.slice(around.length, around.length + text.length),
      c.name), c.text);
    // Node's small Buffers share one pool at an offset.
    assert.equal(decodeBuffer(Buffer.from(text), c.name), c.text);
    assert.equal(decodeBuffer(view.subarray(0, 0), c.name), '');
  });

  test(`${c.name}: a DataView, a number, a string and no bytes at all decode to ""`, () => {
    const text = bytes(c.bytes);
    for (const value of [new DataView(text.buffer), 42, c.text, undefined, null, {}, [1, 2]]) {
      assert.equal(decodeBuffer(value, c.name), '', String(value));
    }
    assert.equal(decodeBuffer(new ArrayBuffer(0), c.name), '');
  });
}

test('the cases the object is known by', () => {
  // héllo in UTF-8 is 6 bytes and comes back.
  const hello = encodeBuffer('h\u00e9llo', 'utf-8');
  assert.equal(hello.byteLength, 6);
  assert.equal(decodeBuffer(hello, 'utf-8'), 'h\u00e9llo');
  // No lossy substitution; no unknown name.
  assert.equal(encodeBuffer('\u00e9', 'us-ascii'), undefined);
  assert.equal(encodeBuffer('text', 'no-such-charset'), undefined);
  // The empty text is an empty ArrayBuffer.
  const empty = encodeBuffer('', 'utf-8');
  assert.ok(empty instanceof ArrayBuffer);
  assert.equal(empty.byteLength, 0);
  // U+0000 ends nothing.
  assert.equal(encoded('a\0b', 'utf-8'), '610062');
  assert.equal(decodeBuffer(bytes('610062'), 'utf-8'), 'a\0b');
  // An invalid sequence in UTF-8 is two characters of ISO-8859-1.
  assert.equal(decodeBuffer(bytes('c328'), 'utf-8'), '');
  assert.equal(decodeBuffer(bytes('c328'), 'iso-8859-1'), '\u00c3(');
});

test('both functions want two arguments, ignore more and need not be called on the object', () => {
  const tooFew = (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.message, 'Native function call expected more arguments.');
    return true;
  };
  assert.throws(() => encodeBuffer('text'), tooFew);
  assert.throws(() => encodeBuffer(), tooFew);
  assert.throws(() => decodeBuffer(bytes('61')), tooFew);
  assert.throws(() => decodeBuffer(), tooFew);
  assert.equal(encoded('a', 'utf-8', 'extra', {}), '61');
  assert.equal(decodeBuffer(bytes('61'), 'utf-8', 'extra'), 'a');
  assert.equal(Buffer.from(encodeBuffer.call(null, 'a', 'utf-8')).toString(), 'a');
  assert.equal(decodeBuffer.call(42, bytes('61'), 'utf-8'), 'a');
  assert.deepEqual(Object.keys(textEncoding), ['encodeBuffer', 'decodeBuffer']);
  assert.deepEqual(Object.keys(m.textEncoding()), ['encodeBuffer', 'decodeBuffer']);
});

test('the text and the name are converted as strings, the text first', () => {
  const order = [];
  const text = { toString: () => (order.push('text'), 'a\u00e9') };
  const name = { toString: () => (order.push('name'), 'utf-8') };
  assert.equal(encoded(text, name), '61c3a9');
  assert.deepEqual(order, ['text', 'name']);
  assert.equal(encoded(undefined, 'utf-8'), '');
  assert.equal(encoded(null, 'utf-8'), '');
  assert.equal(encoded(12.5, 'utf-8'), Buffer.from('12.5').toString('hex'));
  assert.equal(encoded(['x', 'y'], 'utf-8'), Buffer.from('x,y').toString('hex'));
  assert.equal(encoded('a', { toString: () => 'UTF-16LE' }), '6100');
  // No name at all.
  assert.equal(encodeBuffer('a', undefined), undefined);
  assert.equal(decodeBuffer(bytes('61'), null), '');
});

test('a text or name whose conversion throws throws that exception, and nothing is logged', () => {
  m.takeLog();
  const error = new Error('no text');
  const throwing = { toString() { throw error; } };
  assert.throws(() => encodeBuffer(throwing, 'utf-8'), (thrown) => thrown === error);
  assert.throws(() => encodeBuffer(Symbol('s'), 'utf-16le'), TypeError);
  assert.throws(() => encodeBuffer('a', throwing), (thrown) => thrown === error);
  assert.throws(() => decodeBuffer(bytes('61'), throwing), (thrown) => thrown === error);
  assert.throws(() => decodeBuffer(bytes('61'), Symbol('s')), TypeError);
  // The name is not converted once the text has thrown.
  let named = false;
  assert.throws(() => encodeBuffer(throwing, { toString: () => (named = true, 'utf-8') }));
  assert.equal(named, false);
  const log = m.takeLog();
  assert.deepEqual(log.filter((line) => line.includes('Uncaught JS Exception')), []);
});

test('IANA names and aliases are accepted without regard to case; nothing else is', () => {
  const accepted = [
    ['latin1', 'iso-8859-1'], ['ISO-8859-1', 'iso-8859-1'], ['l1', 'iso-8859-1'],
    ['ISO_8859-1:1987', 'iso-8859-1'], ['UTF-8', 'utf-8'], ['uTf-16Le', 'utf-16le'],
    ['US-ASCII', 'us-ascii'], ['ascii', 'us-ascii'], ['csShiftJIS', 'shift_jis'],
    ['MS_Kanji', 'shift_jis'], ['Windows-1252', 'windows-1252'], ['GB18030', 'gb18030'],
    ['csKOI8R', 'koi8-r'], ['Big5', 'big5'], ['EUC-JP', 'euc-jp'],
  ];
  const sample = 'A\u00e9\u3042\u4e2d\u0416\u20ac';
  for (const [alias, name] of accepted) {
    // Each alias converts as the name it stands for: the characters the charset has.
    const characters = [...sample].filter((ch) => encodeBuffer(ch, name) !== undefined).join('');
    assert.equal(encoded(characters, alias), encoded(characters, name), alias);
    assert.equal(decodeBuffer(encodeBuffer(characters, name), alias), characters, alias);
  }
  const refused = [
    '', 'utf8', 'UTF8', 'latin-1', 'ibm-943_P15A-2003', 'ibm-5348_P100-1997', 'UTF16_PlatformEndian',
    'x-sjis', 'koi8r', ' utf-8', 'utf-8 ', 'utf-8\0', 'utf_8', 'unicode', 'x'.repeat(1000),
  ];
  for (const name of refused) {
    assert.equal(encodeBuffer('a', name), undefined, show(name));
    assert.equal(decodeBuffer(bytes('61'), name), '', show(name));
  }
});

test('byte-order marks: only utf-16 and utf-32 read and write one', () => {
  const cases = [
    // [name, text, its bytes, other bytes that decode to the text]
    ['utf-8', '\ufeffa', 'efbbbf61', []],
    ['utf-16le', '\ufeffa', 'fffe6100', []],
    ['utf-16be', '\ufeffa', 'feff0061', []],
    ['utf-32le', '\ufeffa', 'fffe0000 61000000', []],
    ['utf-32be', '\ufeffa', '0000feff 00000061', []],
    // A mark is written, then little-endian units; a mark read is dropped; without one the
    // bytes are big-endian.
    ['utf-16', 'a\u20ac', 'fffe 6100 ac20', ['feff 0061 20ac', '0061 20ac']],
    ['utf-32', 'a', 'fffe0000 61000000', ['0000feff 00000061', '00000061']],
    // Only one leading mark is read.
    ['utf-16', '\ufeffa', 'fffe fffe 6100', ['feff feff 0061']],
    ['utf-16', '', '', []],
    ['utf-32', '', '', []],
  ];
  for (const [name, text, hex, others] of cases) {
    assert.equal(encoded(text, name), hexOf(hex), `${name} ${show(text)}`);
    for (const input of [hex, ...others]) {
      assert.equal(decodeBuffer(bytes(input), name), text, `${name} ${input}`);
    }
  }
  assert.equal(decodeBuffer(bytes('fffe'), 'utf-16'), '');
  assert.equal(decodeBuffer(bytes('efbbbf'), 'utf-8'), '\ufeff');
});

test('decoded text with no UTF-8 form decodes to the empty string', () => {
  for (const [name, hex] of [['utf-16le', '00d8'], ['utf-16le', '6100 00dc 6200'],
    ['utf-16be', 'd83d 0061'], ['utf-16', 'fffe 00d8'], ['utf-32le', '00d80000']]) {
    assert.equal(decodeBuffer(bytes(hex), name), '', `${name} ${hex}`);
  }
});

test('a genuine U+FFFD encodes; a lone surrogate beside it does not', () => {
  assert.equal(encoded('a\ufffd', 'utf-8'), '61efbfbd');
  assert.equal(encoded('\ufffd\u00e9', 'utf-8'), 'efbfbdc3a9');
  assert.equal(encodeBuffer('\ufffd\ud800', 'utf-8'), undefined);
  assert.equal(encodeBuffer('abc\udfff', 'utf-8'), undefined);
  assert.equal(encoded('\ufffd', 'utf-16le'), 'fdff');
});

test('a name whose conversion detaches or shrinks the buffer is converted before the view', () => {
  const text = bytes('68c3a96c6c6f');
  // Detached: no bytes are left, so there is nothing to decode.
  const detached = new Uint8Array(text).buffer;
  const detaching = { toString: () => (structuredClone(detached, { transfer: [detached] }), 'utf-8') };
  assert.equal(decodeBuffer(detached, detaching), '');
  assert.equal(detached.byteLength, 0);
  const viewed = new Uint8Array(text);
  const detachingView = {
    toString: () => (structuredClone(viewed.buffer, { transfer: [viewed.buffer] }), 'utf-8'),
  };
  assert.equal(decodeBuffer(viewed, detachingView), '');
  // Shrunk: only the bytes still there are decoded.
  const resizable = new ArrayBuffer(text.length, { maxByteLength: 64 });
  new Uint8Array(resizable).set(text);
  const shrinking = { toString: () => (resizable.resize(1), 'utf-8') };
  assert.equal(decodeBuffer(resizable, shrinking), 'h');
  const tracking = new ArrayBuffer(text.length, { maxByteLength: 64 });
  new Uint8Array(tracking).set(text);
  const trackingView = new Uint8Array(tracking);
  const shrinkingTracked = { toString: () => (tracking.resize(3), 'utf-8') };
  assert.equal(decodeBuffer(trackingView, shrinkingTracked), 'h\u00e9');
});

test('text longer than the engine\'s longest string decodes to the empty string', () => {
  // One byte per character in both; the engine gets UTF-8 from the one, UTF-16 from the other.
  const tooLong = new Uint8Array(constants.MAX_STRING_LENGTH + 1).fill(0x61);
  for (const name of ['utf-8', 'latin1']) {
    assert.equal(decodeBuffer(tooLong, name), '', name);
  }
  // The longest string itself is still made.
  const longest = decodeBuffer(tooLong.subarray(1), 'utf-8');
  assert.equal(longest.length, constants.MAX_STRING_LENGTH);
  assert.equal(longest.at(-1), 'a');
});

test('Shift_JIS and the PC code pages keep SUB, FS and DEL at their own bytes', () => {
  const text = 'a\x1ab\x1cc\x7f\u3042';
  for (const [name, hex] of [
    ['shift_jis', '61 1a 62 1c 63 7f 82a0'], ['Shift_JIS', '61 1a 62 1c 63 7f 82a0'],
    ['MS_Kanji', '61 1a 62 1c 63 7f 82a0'], ['csShiftJIS', '61 1a 62 1c 63 7f 82a0'],
    ['windows-31j', '61 1a 62 1c 63 7f 82a0'], ['KS_C_5601-1987', '61 1a 62 1c 63 7f aaa2'],
    ['ISO-2022-KR', '1b242943 61 1a 62 1c 63 7f 0e 2a22 0f'],
  ]) {
    assert.equal(encoded(text, name), hexOf(hex), name);
    assert.equal(decodeBuffer(bytes(hex), name), text, name);
  }
  for (const name of ['IBM437', 'cp866', 'TIS-620']) {
    assert.equal(encoded('a\x1ab\x1cc\x7f', name), '611a621c637f', name);
    assert.equal(decodeBuffer(bytes('611a621c637f'), name), 'a\x1ab\x1cc\x7f', name);
  }
  // ISO-2022-KR's ASCII half has the backslash, not the won sign.
  assert.equal(encoded('\\', 'ISO-2022-KR'), '1b2429435c');
  assert.equal(decodeBuffer(bytes('5c'), 'ISO-2022-KR'), '\\');
});

test('a conversion after a longer one gives its own bytes and text only', () => {
  // Each path in turn: ASCII and other text to utf-8, a table charset, a converter's charset.
  const cases = [
    ['utf-8', 'abc'.repeat(5000), 'a', '61'],
    ['utf-8', '\u00e9\u6771'.repeat(5000), '\u00e9', 'c3a9'],
    ['windows-1252', '\u20ac'.repeat(5000), 'b', '62'],
    ['shift_jis', '\u6771'.repeat(5000), '\u6771', '938c'],
  ];
  for (const [name, long, short, hex] of cases) {
    const longBytes = new Uint8Array(encodeBuffer(long, name));
    assert.equal(decodeBuffer(longBytes, name), long, name);
    assert.equal(encoded(short, name), hex, name);
    assert.equal(decodeBuffer(bytes(hex), name), short, name);
    assert.equal(encoded('', name), '', name);
    assert.equal(decodeBuffer(bytes(''), name), '', name);
    // A failure after a longer success leaves nothing of it either.
    assert.equal(encodeBuffer(long + '\ud800', name), undefined, name);
    assert.equal(encoded(short, name), hex, name);
  }
});

test('utf-8 text of more than a million units encodes whole, and a lone surrogate in it fails', () => {
  for (const text of ['a'.repeat(1 << 20) + '\u00e9\u6771', '\u6771'.repeat((1 << 20) + 1)]) {
    assert.ok(Buffer.from(encodeBuffer(text, 'utf-8')).equals(Buffer.from(text)));
    assert.equal(encodeBuffer(`${text}\udc00`, 'utf-8'), undefined);
  }
});

test('a name longer than any charset\'s is refused, however it ends', () => {
  for (const tail of ['', 'x', '\u00e9', '\u6771', '\u{1F600}']) {
    for (let length = 55; length <= 70; length++) {
      const name = 'utf-8'.padEnd(length, tail || ' ');
      assert.equal(encodeBuffer('a', name), undefined, show(name));
      assert.equal(decodeBuffer(bytes('61'), name), '', show(name));
    }
  }
  assert.equal(encoded('a', 'utf-8'), '61');
});

test('each encoding is an ArrayBuffer of its own that outlives the call', async () => {
  const first = encodeBuffer('same text', 'utf-8');
  const second = encodeBuffer('same text', 'utf-8');
  assert.notEqual(first, second);
  new Uint8Array(first)[0] = 0x53;
  assert.equal(Buffer.from(first).toString(), 'Same text');
  assert.equal(Buffer.from(second).toString(), 'same text');
  // Garbage collected around them, they keep their bytes; once dropped they are collected.
  let dropped = encodeBuffer('x'.repeat(1 << 16), 'utf-8');
  const collected = new WeakRef(dropped);
  dropped = null;
  for (let i = 0; i < 3; i++) {
    gc();
  }
  assert.equal(decodeBuffer(first, 'utf-8'), 'Same text');
  assert.equal(decodeBuffer(second, 'utf-8'), 'same text');
  await collectUntil(() => collected.deref() === undefined, 'an encoded buffer collected');
});

// Node's own converters know these charsets as well. Its TextDecoder reads windows-1252 as
// ISO-8859-1 (0x80 to 0x9F are passed over or read as C1 controls), and GB18030's private-use
// mappings changed between editions: those stay out.
const randomText = (() => {
  let seed = 0x2545f491;
  const next = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 2 ** 32;
  };
  const ranges = [[0x00, 0x7f], [0x80, 0x7ff], [0x800, 0xd7ff], [0xe000, 0xfffd], [0x10000, 0x10ffff]];
  return (length) => {
    let text = '';
    for (let i = 0; i < length; i++) {
      const [low, high] = ranges[Math.floor(next() * ranges.length)];
      text += String.fromCodePoint(low + Math.floor(next() * (high - low + 1)));
    }
    return text;
  };
})();

test('utf-8 and utf-16 agree with TextDecoder, TextEncoder and Buffer on valid text', () => {
  for (const length of [0, 1, 7, 100, 5000]) {
    for (let round = 0; round < 20; round++) {
      const text = `\ufeff${randomText(length)}\0`;
      const utf8 = new TextEncoder().encode(text);
      assert.deepEqual(new Uint8Array(encodeBuffer(text, 'utf-8')), utf8);
      assert.equal(decodeBuffer(utf8, 'utf-8'),
        new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(utf8));
      const utf16le = Buffer.from(text, 'utf16le');
      assert.ok(Buffer.from(encodeBuffer(text, 'utf-16le')).equals(utf16le));
      for (const name of ['utf-16le', 'utf-16be']) {
        const units = new Uint8Array(encodeBuffer(text, name));
        assert.equal(decodeBuffer(units, name),
          new TextDecoder(name, { fatal: true, ignoreBOM: true }).decode(units), name);
      }
    }
  }
});

test('the single-byte charsets agree with TextDecoder byte by byte', () => {
  const ranges = {
    'us-ascii': [[0x00, 0x7f]],
    'iso-8859-1': [[0x00, 0xff]],
    'windows-1252': [[0x00, 0x7f], [0xa0, 0xff]],
    'koi8-r': [[0x00, 0xff]],
  };
  for (const [name, spans] of Object.entries(ranges)) {
    const all = [];
    for (const [low, high] of spans) {
      for (let b = low; b <= high; b++) {
        all.push(b);
        const one = new Uint8Array([b]);
        const text = new TextDecoder(name, { fatal: true }).decode(one);
        assert.equal(decodeBuffer(one, name), text, `${name} ${b.toString(16)}`);
        assert.equal(encoded(text, name), b.toString(16).padStart(2, '0'), `${name} ${show(text)}`);
      }
    }
    const whole = new Uint8Array(all);
    assert.equal(decodeBuffer(whole, name), new TextDecoder(name, { fatal: true }).decode(whole));
  }
});

test('the multi-byte charsets agree with TextDecoder on every BMP character they encode', () => {
  const isPrivateUse = (code) => code >= 0xe000 && code <= 0xf8ff;
  for (const name of ['shift_jis', 'euc-jp', 'gb18030', 'big5']) {
    const characters = [];
    const parts = [];
    for (let code = 0; code <= 0xffff; code++) {
      if ((code >= 0xd800 && code <= 0xdfff) || (name === 'gb18030' && isPrivateUse(code))) {
        continue;
      }
      const character = String.fromCharCode(code);
      const result = encodeBuffer(character, name);
      if (result !== undefined) {
        characters.push(character);
        parts.push(Buffer.from(result));
      }
    }
    assert.ok(characters.length > 7000, `${name}: ${characters.length} characters`);
    const text = characters.join('');
    const all = Buffer.concat(parts);
    assert.ok(Buffer.from(encodeBuffer(text, name)).equals(all), name);
    assert.equal(decodeBuffer(all, name), text, name);
    // Node reads Shift_JIS through the IBM table that rotates SUB, FS and DEL.
    const straight = (decoded) => (name === 'shift_jis'
      ? decoded.replace(/[\x1a\x1c\x7f]/g, (c) => ({ '\x1c': '\x1a', '\x7f': '\x1c', '\x1a': '\x7f' })[c])
      : decoded);
    const theirs = straight(new TextDecoder(name, { fatal: true }).decode(all));
    if (theirs !== text) {
      const at = [...theirs].findIndex((ch, i) => ch !== characters[i]);
      assert.fail(`${name}: TextDecoder differs at U+${text.codePointAt(at)?.toString(16)}`);
    }
  }
  // GB18030 reaches every plane.
  const supplementary = '\u{10000}\u{1F600}\u{2A6D6}\u{10FFFF}';
  const gb = new Uint8Array(encodeBuffer(supplementary, 'gb18030'));
  assert.equal(new TextDecoder('gb18030', { fatal: true }).decode(gb), supplementary);
  assert.equal(decodeBuffer(gb, 'gb18030'), supplementary);
});
