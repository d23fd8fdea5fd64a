import { afterEach, describe, expect, it, vi } from 'vitest'
import { alertApi } from './alert'

function answering(body: unknown) {
  const fetch = vi.fn(async () => new Response(JSON.stringify(body), { status: 200 }))
  vi.stubGlobal('fetch', fetch)
  return fetch
}
const sent = (fetch: ReturnType<typeof answering>) => {
  const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
  return { url, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) }
}

afterEach(() => vi.unstubAllGlobals())

describe('alertApi', () => {
  it.each([
    ['the default filter', { state: 'active', store: null, rule: null }, { state: 'active' }],
    ['a store and a rule', { state: 'all', store: 7, rule: 'cash_silent' }, { state: 'all', store: 7, rule: 'cash_silent' }],
    ['resolved ones of a rule', { state: 'resolved', store: null, rule: 'server' }, { state: 'resolved', rule: 'server' }],
  ] as const)('the list asks with %s', async (_, filter, body) => {
    const fetch = answering({ now: '2027-01-02T10:00:00Z', alerts: [] })
    await alertApi.list(filter)
    expect(sent(fetch)).toEqual({ url: '/api/alert/list', body })
  })

  it.each([
    ['with a comment', 'Выехал техник', { comment: 'Выехал техник' }],
    ['without one', '', {}],
  ])('an acknowledgement is sent %s', async (_, comment, body) => {
    const fetch = answering({ id: 12 })
    await alertApi.ack(12, comment)
    expect(sent(fetch)).toEqual({ url: '/api/alert/12/ack', body })
  })

  it('a rule edit names the rule and the members to change only', async () => {
    const fetch = answering({ rule: 'cash_never', enabled: true, for: 0, repeat: 60, hours: 2 })
    await alertApi.editRule('cash_never', { hours: 2, enabled: true })
    expect(sent(fetch)).toEqual({ url: '/api/alert/rules/edit', body: { rule: 'cash_never', hours: 2, enabled: true } })
  })

  it('the other calls go to their routes with their bodies', async () => {
    const cases: [() => Promise<unknown>, string, unknown][] = [
      [() => alertApi.counts(), '/api/alert/counts', undefined],
      [() => alertApi.rules(), '/api/alert/rules', undefined],
      [() => alertApi.maintenance(), '/api/alert/maintenance', undefined],
      [() => alertApi.removeMaintenance(4), '/api/alert/maintenance/4/remove', undefined],
      [() => alertApi.channels(), '/api/alert/channels', undefined],
      [() => alertApi.testChannel('telegram'), '/api/alert/channels/test', { channel: 'telegram' }],
      [
        () => alertApi.addMaintenance({ cash: 3, weekly: { days: [1, 5], from: '22:00', to: '06:00' } }),
        '/api/alert/maintenance/add',
        { cash: 3, weekly: { days: [1, 5], from: '22:00', to: '06:00' } },
      ],
    ]
    for (const [call, url, body] of cases) {
      const fetch = answering({ rules: [], windows: [] })
      await call()
      expect(sent(fetch)).toEqual({ url, body })
    }
  })
})
