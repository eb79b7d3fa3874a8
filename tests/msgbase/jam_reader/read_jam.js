// Reads a JAM base through the fidonet-jam package, which no one here wrote,
// by index position, and prints one line of JSON for the fixed header and
// one for each message. Bytes are printed as hex, so nothing is converted.
//   node read_jam.js JAMPATH   (the package appends .jhr, .jdt, .jdx)
'use strict';
const JAM = require('fidonet-jam');

const base = JAM(process.argv[2]);
const hex = buffer => Buffer.from(buffer).toString('hex');
const pad = n => String(n).padStart(2, '0');
const fail = error => {
  console.error(String(error));
  process.exit(1);
};

const subfield = (header, type) => {
  const found = header.Subfields.find(s => s.type === type);
  return found ? found.Buffer : Buffer.alloc(0);
};

const printMessage = (position, header) => {
  const index = base.indexStructure[position - 1];
  const receiver = subfield(header, 'RECEIVERNAME');
  // The package's own date decoding (the header's DateWritten as UTC).
  const t = base.decodeHeader(header, {defaultEncoding: 'latin1'}).origTime;
  console.log(JSON.stringify({
    position: position,
    messageNumber: header.MessageNumber,
    numberByIndex: index.MessageNum0 + base.fixedHeader.basemsgnum,
    origin: hex(subfield(header, 'OADDRESS')),
    sender: hex(subfield(header, 'SENDERNAME')),
    receiver: hex(receiver),
    subject: hex(subfield(header, 'SUBJECT')),
    date: `${t[0]}-${pad(t[1])}-${pad(t[2])} ${pad(t[3])}:${pad(t[4])}:${pad(t[5])}`,
    text: hex(base.JDT.slice(header.Offset, header.Offset + header.TxtLen)),
    indexCrc: index.ToCRC,
    // The package's JAM CRC of the receiver's bytes (latin1 keeps each byte).
    receiverCrc: base.crc32(receiver.toString('latin1'), {encoding: 'latin1'}),
  }));
};

base.readJDX(error => {
  if (error) fail(error);
  base.readFixedHeaderInfoStruct(error => {
    if (error) fail(error);
    base.readJDT(error => {
      if (error) fail(error);
      const fixed = base.fixedHeader;
      console.log(JSON.stringify({
        signature: hex(fixed.Signature),
        modCounter: fixed.modcounter,
        activeMsgs: fixed.activemsgs,
        baseMsgNum: fixed.basemsgnum,
        size: base.size(),
      }));
      const next = position => {
        if (position > base.size()) return;
        base.readHeader(position, (error, header) => {
          if (error) fail(error);
          printMessage(position, header);
          next(position + 1);
        });
      };
      next(1);
    });
  });
});
