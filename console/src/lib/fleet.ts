import { Duration } from './duration'

/** The five kinds of collected records, in display order. */
export const recordKinds = ['ad', 'document', 'intervention', 'position', 'session'] as const
export type RecordKind = (typeof recordKinds)[number]

/** "online": a call is open; "offline": none is; "never": no call since start and no record stored. */
export type ConnectionState = 'online' | 'offline' | 'never'

/** A terminal's connection and data state as the server reports it (times as RFC 3339 texts). */
export interface CashState {
  id: number
  name: string
  storeid: number
  store: string
  address: string
  state: ConnectionState
  since: string | null
  peer: string | null
  last_cycle: string | null
  last_record: string | null
  /** While its records wait because its clock runs ahead: by how far at least, in nanoseconds. */
  clock_ahead: number | null
  received: Record<RecordKind, number>
  newest: Record<RecordKind, string | null>
}

/** An address that connected but matches no terminal. */
export interface UnknownAddress {
  address: string
  attempts: number
  last: string
}

export interface FleetState {
  now: string
  list: CashState[]
  unknown: UnknownAddress[]
}

const time = (text: string | null | undefined) => (text ? new Date(text) : null)

/** The newest stored record of any kind: the data are complete up to it. */
export function newestRecord(cash: CashState): Date | null {
  const times = recordKinds.map((kind) => time(cash.newest?.[kind])).filter((d): d is Date => d !== null)
  return times.length ? new Date(Math.max(...times.map((d) => d.getTime()))) : null
}

/** How long ago `then` was at `now`; null when it never was. */
export function age(then: Date | string | null, now: Date): Duration | null {
  const date = typeof then === 'string' ? time(then) : then
  return date ? new Duration(now.getTime() - date.getTime()) : null
}

/**
 * Whether a terminal needs a look: not connected, its clock running ahead (its records wait), or
 * connected without a stored record for more than `silentHours` (a terminal that talks but
 * delivers nothing).
 */
export function isProblem(cash: CashState, now: Date, silentHours: number): boolean {
  if (cash.state !== 'online' || cash.clock_ahead !== null) return true
  const silent = age(newestRecord(cash), now)
  return silent === null || silent.ms > silentHours * 3_600_000
}
