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
  /** Whether the terminal's store is open now (always, for a store without hours). */
  store_open: boolean
  /** Nanoseconds of the store's opening time since the newest stored record; null when nothing is stored. */
  open_silence: number | null
  /** Whether the terminal's open call is still delivering records (answers within the last minute). */
  delivering: boolean
  /**
   * Whether it needs a look, as the server judges it: its clock runs ahead; or, while its store is
   * open and it is not delivering, it is not connected or silent beyond the asked hours.
   */
  problem: boolean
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
  /** With list members in the request: the terminals they leave before the page is cut. */
  total?: number
}

/** The fleet by state: the navigation's figures. */
export interface FleetCounts {
  now: string
  online: number
  offline: number
  never: number
  problems: number
  unknown: number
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
