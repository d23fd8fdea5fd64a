import { describe, expect, it } from 'vitest'
import { newestRecord, type CashState } from './fleet'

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
    problem: false,
    received: { ad: 0, document: 0, intervention: 0, position: 0, session: 0 },
    newest: { ...none, ...newest },
    ...rest,
  }
}

describe('newestRecord', () => {
  it('is the latest of the kinds, or null without any record', () => {
    const c = cash('online', { newest: { ad: '2026-12-15T09:00:00Z', session: '2026-12-15T11:30:00+03:00', document: '2026-12-14T23:00:00Z' } })
    expect(newestRecord(c)).toEqual(new Date('2026-12-15T09:00:00Z'))
    expect(newestRecord(cash('never'))).toBeNull()
  })
})
