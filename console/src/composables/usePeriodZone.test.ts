import { afterEach, describe, expect, it } from 'vitest'
import { usePeriod } from './usePeriod'

// Local time is Europe/Berlin (test-setup.ts).
describe('the zone of the periods', () => {
  const period = usePeriod()
  const store = Symbol('store'), other = Symbol('other')
  afterEach(() => {
    period.claimZone(store, null)
    period.claimZone(other, null)
  })

  it("moves a calendar day to the store's calendar and back", () => {
    period.chooseDay('yesterday')
    const berlin = period.state.value.range
    period.claimZone(store, 'Asia/Vladivostok')
    expect(period.zone.value).toBe('Asia/Vladivostok')
    const [from, to] = period.state.value.range.map((t) => new Date(t).getTime())
    expect(new Date(from).toISOString().slice(11)).toBe('14:00:00.000Z')
    expect(to - from).toBe(86_400_000 - 1)
    period.claimZone(store, null)
    expect(period.zone.value).toBe('Europe/Berlin')
    expect(period.state.value.range).toEqual(berlin)
  })

  it('keeps picked dates as the same dates and narrowed instants as they are', () => {
    period.chooseRange('2024-05-03', '2024-05-04')
    period.claimZone(store, 'Asia/Kathmandu')
    expect(period.state.value.range).toEqual(['2024-05-02T18:15:00.000Z', '2024-05-04T18:14:59.999Z'])
    const a = new Date('2024-05-03T10:00:00Z'), b = new Date('2024-05-03T11:00:00Z')
    period.chooseInstants(a, b)
    period.claimZone(store, null)
    expect(period.state.value.range).toEqual([a.toISOString(), b.toISOString()])
  })

  it("is not given back by a part that did not set it", () => {
    period.claimZone(store, 'Asia/Kathmandu')
    period.claimZone(other, null)
    expect(period.zone.value).toBe('Asia/Kathmandu')
    period.claimZone(other, 'Asia/Vladivostok')
    period.claimZone(store, null)
    expect(period.zone.value).toBe('Asia/Vladivostok')
  })
})
