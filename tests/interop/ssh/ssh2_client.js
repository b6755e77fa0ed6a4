// Drives quay-test-sshd with the Node "ssh2" client: logs in with a password under one forced
// cipher (and optionally host key algorithm), puts a file over SFTP, gets it back and prints
// the SHA-256 of what came back. Exit code 0 on success.
//   node ssh2_client.js PORT USER PASSWORD CIPHER HOSTKEY|- LOCAL_FILE REMOTE_NAME
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const { Client } = require('ssh2');

const [port, user, password, cipher, hostKey, local, remote] = process.argv.slice(2);
const back = local + '.back';

function sha256(path) {
  return crypto.createHash('sha256').update(fs.readFileSync(path)).digest('hex');
}

function fail(what, err) {
  console.error(what + ': ' + (err && err.message ? err.message : err));
  process.exit(1);
}

const algorithms = { cipher: [cipher] };
if (hostKey !== '-') algorithms.serverHostKey = [hostKey];
const conn = new Client();
const timer = setTimeout(() => fail('time-out', 'no result within 60 s'), 60000);
conn.on('ready', () => {
  conn.sftp((err, sftp) => {
    if (err) return fail('sftp', err);
    sftp.fastPut(local, remote, (err) => {
      if (err) return fail('put', err);
      sftp.fastGet(remote, back, (err) => {
        if (err) return fail('get', err);
        const sent = sha256(local), got = sha256(back);
        fs.unlinkSync(back);
        if (sent !== got) return fail('sha-256', sent + ' != ' + got);
        console.log('sha256 ' + got);
        clearTimeout(timer);
        conn.end();
      });
    });
  });
}).on('error', (err) => fail('connection', err))
  .connect({ host: '127.0.0.1', port: Number(port), username: user, password, algorithms,
             readyTimeout: 30000, tryKeyboard: false });
