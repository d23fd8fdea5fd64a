// Runs the real scostat executable on free loopback ports in a temporary working directory.
import { spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { freePorts } from './ports.mjs'

const top = resolve(new URL('../..', import.meta.url).pathname)
const binDir = process.env.SCOSTAT_BIN_DIR ?? join(top, 'build', 'bin')
export const serverBin = join(binDir, 'scostat')
export const dbgenBin = join(binDir, 'scostat-dbgen')
export const simBin = join(binDir, 'scostat-sim')

/**
 * Runs simulated terminals against the server's gRPC port; options are the simulator's flags
 * without the dashes. Resolves with a handle once the process has started; `exited` resolves
 * when it ends (after --duration), `stop()` ends it earlier.
 */
export function startSimulator(server, options = {}) {
  const args = ['--server', server.grpc, ...Object.entries(options).flatMap(([k, v]) => [`--${k}`, String(v)])]
  const child = spawn(simBin, args, { stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal, stderr })))
  return {
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      return exited
    },
  }
}

/**
 * Writes a store.db of generated records with scostat-dbgen into a new directory and
 * returns the file's path. Options are the generator's flags without the dashes.
 */
export function generateDb(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'scostat-db-'))
  const out = join(dir, 'store.db')
  const args = ['--out', out, ...Object.entries(options).flatMap(([k, v]) => [`--${k}`, String(v)])]
  const run = spawnSync(dbgenBin, args, { encoding: 'utf8', timeout: 120_000 })
  if (run.status !== 0) throw new Error(`scostat-dbgen failed (${run.status}): ${run.stderr}`)
  return out
}

/**
 * Starts the server, optionally on a copy of a database file and with more settings in `env`;
 * resolves once it is ready.
 */
export async function startServer({ db, env = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'scostat-e2e-'))
  if (db) copyFileSync(db, join(dir, 'store.db'))
  const [httpPort, grpcPort] = await freePorts(2)
  const child = spawn(serverBin, [], {
    cwd: dir,
    env: { ...process.env, SERVER_ADDRESS: `127.0.0.1:${httpPort}`, GRPC_ADDRESS: `127.0.0.1:${grpcPort}`, LOG_LEVEL: 'info', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })))
  const url = `http://127.0.0.1:${httpPort}`

  const deadline = Date.now() + 30_000
  for (;;) {
    const early = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 100))])
    if (early) throw new Error(`scostat exited during start-up (${JSON.stringify(early)}):\n${stderr}`)
    try {
      // Open whether or not access control is on.
      const res = await fetch(`${url}/readyz`)
      if (res.ok) break
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL')
      throw new Error(`scostat did not answer within 30 s:\n${stderr}`)
    }
  }

  return {
    url,
    grpc: `127.0.0.1:${grpcPort}`,
    dir,
    log: () => (existsSync(join(dir, 'server.log')) ? readFileSync(join(dir, 'server.log'), 'utf8') : stderr),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
      const result = await exited
      clearTimeout(timer)
      return result
    },
  }
}

/** POSTs JSON to the server's API and returns the decoded answer; throws on an error status. */
export async function api(server, path, body) {
  const res = await fetch(`${server.url}/api${path}`, {
    method: 'POST',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const answer = await res.json()
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(answer)}`)
  return answer
}
