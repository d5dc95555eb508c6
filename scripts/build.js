'use strict';
// Configures and builds one CMake build tree: build/release by default,
// build/sanitize with --sanitize (AddressSanitizer and UBSan).
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function build(kind) {
  const dir = path.join(root, 'build', kind);
  const configure = ['-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release'];
  if (kind === 'sanitize') configure.push('-DOMBRIX_SANITIZE=ON');
  const run = (args) => execFileSync('cmake', args, { stdio: 'inherit' });
  run(configure);
  run(['--build', dir, '--parallel', String(os.availableParallelism())]);
  return dir;
}

module.exports = { build, root };

if (require.main === module) {
  build(process.argv.includes('--sanitize') ? 'sanitize' : 'release');
}
