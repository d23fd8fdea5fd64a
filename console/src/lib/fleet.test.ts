import { describe, expect, it } from 'vitest'
import { isProblem, newestRecord, type CashState } from './fleet'

const now = new Date('2026-12-15T12:00:00Z')
const none = { ad: null, document: null, intervention: null, position: null, session: null }

function cash(state: CashState['state'], newest: Partial<CashState['newest']> = {}, clockAhead: number | null = null): CashState {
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
    clock_ahead: clockAhead,
    received: { ad: 0, document: 0, intervention: 0, position: 0, session: 0 },
    newest: { ...none, ...newest },
  }
}

describe('newestRecord', () => {
  it('is the latest of the kinds, or null without any record', () => {
    const c = cash('online', { ad: '2026-12-15T09:00:00Z', session: '2026-12-15T11:30:00+03:00', document: '2026-12-14T23:00:00Z' })
    expect(newestRecord(c)).toEqual(new Date('2026-12-15T09:00:00Z'))
    expect(newestRecord(cash('never'))).toBeNull()
  })
})

describe('isProblem', () => {
  it.each([
    ['connected with fresh data', cash('online', { document: '2026-12-15T11:00:00Z' }), false],
    ['connected, silent just within the limit', cash('online', { ad: '2026-12-15T10:00:00Z' }), false],
    ['connected but silent beyond the limit', cash('online', { ad: '2026-12-15T09:59:59Z' }), true],
    ['connected without any stored record', cash('online'), true],
    ['disconnected with fresh data', cash('offline', { document: '2026-12-15T11:59:00Z' }), true],
    ['never connected', cash('never'), true],
    ['connected with fresh data, its clock ahead', cash('online', { document: '2026-12-15T11:00:00Z' }, 3.6e12), true],
  ])('%s: %s', (_, c, expected) => {
    expect(isProblem(c, now, 2)).toBe(expected)
  })
})
