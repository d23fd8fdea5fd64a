import type { Setup } from '@/api/setup'

/**
 * The address terminals are to be given: the server's listen address, with a wildcard host
 * ("0.0.0.0", "[::]", none) replaced by the host the console was opened on.
 */
export function terminalAddress(setup: Setup, consoleHost: string): string {
  const at = setup.grpc_address.lastIndexOf(':')
  const host = at < 0 ? '' : setup.grpc_address.slice(0, at)
  const port = at < 0 ? setup.grpc_address : setup.grpc_address.slice(at + 1)
  const wildcard = host === '' || host === '0.0.0.0' || host === '[::]' || host === '::'
  return `${wildcard ? consoleHost : host}:${port}`
}

/** A request interval in words: "1 ч", "15 мин", "30 с". */
export function intervalWords(seconds: number): string {
  if (seconds % 3600 === 0) return `${seconds / 3600} ч`
  if (seconds % 60 === 0) return `${seconds / 60} мин`
  return `${seconds} с`
}
