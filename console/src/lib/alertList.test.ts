import { describe, expect, it } from 'vitest'
import type { Alert } from '@/api/alert'
import { alertRow, filterOfQuery, queryOfFilter } from './alertList'

describe('the alert filter in the address', () => {
  it.each([
    ['nothing', {}, { state: 'active', store: null, rule: null }],
    ['every part', { state: 'resolved', store: '12', rule: 'store_down' }, { state: 'resolved', store: 12, rule: 'store_down' }],
    ['unreadable parts', { state: 'open', store: '012', rule: 'DROP TABLE' }, { state: 'active', store: null, rule: null }],
    ['repeated parts', { state: ['all', 'resolved'], store: ['1', '2'] }, { state: 'active', store: null, rule: null }],
  ])('%s', (_, query, filter) => {
    expect(filterOfQuery(query)).toEqual(filter)
  })

  it('leaves defaults out and keeps the rest of the query', () => {
    expect(queryOfFilter({ state: 'active', store: null, rule: null }, { state: 'all', tab: 'list' })).toEqual({ tab: 'list' })
    const query = queryOfFilter({ state: 'all', store: 3, rule: 'cash_never' })
    expect(query).toEqual({ state: 'all', store: '3', rule: 'cash_never' })
    expect(filterOfQuery(query)).toEqual({ state: 'all', store: 3, rule: 'cash_never' })
  })
})

describe('alertRow', () => {
  const alert: Alert = {
    id: 5,
    rule: 'cash_silent',
    state: 'acknowledged',
    store: { id: 1, name: 'Центральный' },
    cash: { id: 9, name: 'Касса 9' },
    address: null,
    since: '2027-01-02T07:30:00.123456789Z',
    fired_at: '2027-01-02T08:00:00Z',
    resolved_at: null,
    text: 'Касса молчит 40 мин',
    ack: { by: 'adm', at: '2027-01-02T08:10:00Z', comment: '' },
  }
  const now = new Date('2027-01-02T10:05:00Z')

  it("shows the times on the store's clock and how long ago", () => {
    const row = alertRow(alert, now, 'Asia/Yekaterinburg')
    expect(row.zone).toBe('Asia/Yekaterinburg')
    expect(row.since).toMatchObject({ text: '2027-01-02 12:30', ago: '2 ч 34 мин' })
    expect(row.ack?.when.text).toBe('2027-01-02 13:10')
    expect(row.resolved).toBeNull()
  })

  it.each([
    ['a store without a zone', null],
    ['a zone the browser does not know', 'Mars/Olympus'],
  ])("falls back to the browser's zone for %s", (_, zone) => {
    const row = alertRow({ ...alert, resolved_at: '2027-01-02T09:00:00Z' }, now, zone)
    // The unit tests run in Europe/Berlin.
    expect(row.zone).toBe('Europe/Berlin')
    expect(row.since.text).toBe('2027-01-02 08:30')
    expect(row.resolved).toMatchObject({ text: '2027-01-02 10:00', ago: '1 ч 5 мин' })
  })
})
