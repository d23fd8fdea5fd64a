/**
 * The alert list's filter as the screen's address carries it ("?state=resolved&store=3&rule=
 * cash_never") and the rows the list shows: since when in the store's zone (the browser's
 * when the store names none) and how long ago.
 */
import type { Alert, AlertFilter, AlertListState } from '@/api/alert'
import { Duration } from './duration'
import { parseUtcInstant } from './convert'
import { formatAge, formatMinute } from './format'
import { browserZone, isZone } from './zone'

export const listStates: AlertListState[] = ['active', 'resolved', 'all']

const storeId = /^[1-9]\d{0,14}$/
const ruleName = /^[a-z][a-z0-9_]*$/

type Query = Record<string, unknown>

/** The filter of the address; anything unreadable falls back to the default (active alerts of every store and rule). */
export function filterOfQuery(query: Query): AlertFilter {
  const { state, store, rule } = query
  return {
    state: listStates.includes(state as AlertListState) ? (state as AlertListState) : 'active',
    store: typeof store === 'string' && storeId.test(store) ? Number(store) : null,
    rule: typeof rule === 'string' && ruleName.test(rule) ? rule : null,
  }
}

/** The address's query for the filter, default parts left out, other members of `rest` kept. */
export function queryOfFilter(filter: AlertFilter, rest: Query = {}): Record<string, string> {
  const kept = Object.fromEntries(
    Object.entries(rest).filter(([key, value]) => !['state', 'store', 'rule'].includes(key) && typeof value === 'string'),
  ) as Record<string, string>
  return {
    ...kept,
    ...(filter.state !== 'active' ? { state: filter.state } : {}),
    ...(filter.store !== null ? { store: String(filter.store) } : {}),
    ...(filter.rule ? { rule: filter.rule } : {}),
  }
}

/** An instant of the answer; the server may send more than millisecond digits. */
export function instant(text: string): Date {
  return parseUtcInstant(text) ?? new Date(text)
}

/** A moment as a row shows it: on the zone's clock and how long before now. */
export interface Moment {
  at: Date
  text: string
  ago: string
}

function moment(text: string, now: Date, zone: string): Moment {
  const at = instant(text)
  return { at, text: formatMinute(at, zone), ago: formatAge(new Duration(now.getTime() - at.getTime())) }
}

export interface AlertRow {
  key: number
  alert: Alert
  /** The zone the row's times are in. */
  zone: string
  since: Moment
  resolved: Moment | null
  ack: (Alert['ack'] & { when: Moment }) | null
}

/** The row of an alert; its times on the clock of its store's zone when known (a store without one keeps the chain's, which the console does not know). */
export function alertRow(alert: Alert, now: Date, storeZone: string | null = null): AlertRow {
  const zone = storeZone && isZone(storeZone) ? storeZone : browserZone()
  return {
    key: alert.id,
    alert,
    zone,
    since: moment(alert.since, now, zone),
    resolved: alert.resolved_at ? moment(alert.resolved_at, now, zone) : null,
    ack: alert.ack ? { ...alert.ack, when: moment(alert.ack.at, now, zone) } : null,
  }
}
