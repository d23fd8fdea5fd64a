import { describe, expect, it } from 'vitest'
import { isProblem, newestRecord, type CashState } from './fleet'

const none = { ad: null, document: null, intervention: null, position: null, session: null }

type Override = Partial<Omit<CashState, 'newest'>> & { newest?: Partial<CashState['newest']> }

function cash(state: CashState['state'], override: Override = {}): CashState {
  const { newest, ...rest } = override
  return {
    id: 1,
    name: 'Касса 1',
    storeid: 1,
    store: 'Магазин 1',
    address: '10.0.0.5',
    state,
    since: null,
    peer: null,
    last_cycle: null,
    last_record: null,
    clock_ahead: null,
    store_open: true,
    open_silence: null,
    delivering: false,
    received: { ad: 0, document: 0, intervention: 0, position: 0, session: 0 },
    newest: { ...none, ...newest },
    ...rest,
  }
}

const hour = 3.6e12

describe('newestRecord', () => {
  it('is the latest of the kinds, or null without any record', () => {
    const c = cash('online', { newest: { ad: '2026-12-15T09:00:00Z', session: '2026-12-15T11:30:00+03:00', document: '2026-12-14T23:00:00Z' } })
    expect(newestRecord(c)).toEqual(new Date('2026-12-15T09:00:00Z'))
    expect(newestRecord(cash('never'))).toBeNull()
  })
})

describe('isProblem', () => {
  // The silent threshold is 2 hours; open_silence counts the store's opening time only.
  it.each([
    ['noon: connected with fresh data', cash('online', { open_silence: hour }), false],
    ['noon: silent just within the limit', cash('online', { open_silence: 2 * hour }), false],
    ['noon: silent beyond the limit', cash('online', { open_silence: 2 * hour + 1 }), true],
    ['noon: connected without any stored record', cash('online'), true],
    ['noon: disconnected with fresh data', cash('offline', { open_silence: 60e9 }), true],
    ['noon: never connected', cash('never'), true],
    ['noon: its clock ahead', cash('online', { open_silence: hour, clock_ahead: hour }), true],
    ['night: disconnected and silent for days', cash('offline', { store_open: false, open_silence: 30 * hour }), false],
    ['night: never connected', cash('never', { store_open: false }), false],
    ['night: its clock ahead all the same', cash('online', { store_open: false, clock_ahead: hour }), true],
    ['delivering a backlog: silent beyond the limit', cash('online', { delivering: true, open_silence: 30 * hour }), false],
    ['delivering its first records: nothing stored yet', cash('online', { delivering: true }), false],
    ['delivering but its clock ahead', cash('online', { delivering: true, clock_ahead: hour }), true],
    ['no hours (always open): silent the whole time', cash('online', { open_silence: 3 * hour }), true],
    ['no hours (always open): offline', cash('offline', { open_silence: 0 }), true],
  ])('%s', (_, c, expected) => {
    expect(isProblem(c, 2)).toBe(expected)
  })
})
