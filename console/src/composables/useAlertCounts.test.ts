import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { refreshAlertCounts, useAlertCounts } from './useAlertCounts'
import { liveIntervalMs } from './useLive'

let firing = 0
const fetch = vi.fn(async () => new Response(JSON.stringify({ firing, acknowledged: 1 }), { status: 200 }))

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('fetch', fetch)
  fetch.mockClear()
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function mountBadge() {
  let exposed!: ReturnType<typeof useAlertCounts>
  const wrapper = mount(
    defineComponent({
      setup() {
        exposed = useAlertCounts()
        return () => h('div')
      },
    }),
  )
  return { wrapper, firing: exposed.firing }
}

describe('useAlertCounts', () => {
  it('asks on first use and every minute while shown, again at once after a refresh, and stops when gone', async () => {
    firing = 2
    const a = mountBadge()
    const b = mountBadge()
    await vi.waitFor(() => expect(a.firing.value).toBe(2))
    expect(fetch).toHaveBeenCalledTimes(1)

    firing = 3
    await vi.advanceTimersByTimeAsync(liveIntervalMs)
    expect(fetch).toHaveBeenCalledTimes(2)
    expect(b.firing.value).toBe(3)

    firing = 1
    await refreshAlertCounts()
    expect(a.firing.value).toBe(1)

    a.wrapper.unmount()
    b.wrapper.unmount()
    await vi.advanceTimersByTimeAsync(3 * liveIntervalMs)
    expect(fetch).toHaveBeenCalledTimes(3)
  })

  it('keeps the last count when a call fails', async () => {
    firing = 4
    await refreshAlertCounts()
    fetch.mockImplementationOnce(async () => new Response('{"code":"error.internal","message":"x"}', { status: 500 }))
    await refreshAlertCounts()
    const { wrapper, firing: count } = mountBadge()
    expect(count.value).toBe(4)
    wrapper.unmount()
  })
})
