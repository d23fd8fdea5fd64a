import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import type { PeriodBody } from '@/lib/period'
import { useStatsLoader } from './useStatsLoader'
import { usePeriod } from './usePeriod'
import { useDialog } from './useDialog'
import { ApiError } from '@/api/http'
import { liveIntervalMs, useLiveStatus } from './useLive'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const mounted: VueWrapper[] = []
afterEach(() => mounted.splice(0).forEach((w) => w.unmount()))

function mountLoader(fetch: (p: PeriodBody) => Promise<string>) {
  let exposed!: ReturnType<typeof useStatsLoader<string>>
  const wrapper = mount(
    defineComponent({
      setup() {
        exposed = useStatsLoader(fetch)
        return () => h('div')
      },
    }),
  )
  mounted.push(wrapper)
  return exposed
}

describe('useStatsLoader', () => {
  it('loads on open with the period moved to now, and again on every period change', async () => {
    const period = usePeriod()
    period.chooseDays(7)
    const calls: PeriodBody[] = []
    const loader = mountLoader(async (p) => {
      calls.push(p)
      return `answer ${calls.length}`
    })
    await vi.waitFor(() => expect(loader.data.value).toBe('answer 1'))
    expect(Date.parse(calls[0].to)).toBeGreaterThan(Date.now() - 5000)
    period.chooseDays(30)
    await vi.waitFor(() => expect(loader.data.value).toBe('answer 2'))
    expect(calls[1]).toEqual(period.body.value)
    expect(JSON.parse(localStorage.getItem('day_state')!)).toMatchObject({ type: 'DAYS', days: 30 })
  })

  it('drops an answer that arrives after a newer request', async () => {
    const period = usePeriod()
    const pending = [deferred<string>(), deferred<string>()]
    let n = 0
    const loader = mountLoader(() => pending[n++].promise)
    period.chooseDays(1)
    await nextTick()
    expect(n).toBe(2)
    pending[1].resolve('new')
    await vi.waitFor(() => expect(loader.data.value).toBe('new'))
    pending[0].resolve('old')
    await new Promise((r) => setTimeout(r, 0))
    expect(loader.data.value).toBe('new')
    expect(loader.loading.value).toBe(false)
  })

  it('keeps the last data and opens the error dialog when a call fails', async () => {
    const period = usePeriod()
    const { dialog, close } = useDialog()
    let fail = false
    const loader = mountLoader(async () => {
      if (fail) throw new ApiError('error.internal', 'database is locked')
      return 'data'
    })
    await vi.waitFor(() => expect(loader.data.value).toBe('data'))
    fail = true
    period.chooseDays(14)
    await vi.waitFor(() => expect(dialog.open).toBe(true))
    expect(dialog.text).toBe('Ошибка сервера: database is locked')
    expect(loader.data.value).toBe('data')
    close(false)
  })

  it('a network failure offers a retry that loads again', async () => {
    const { dialog, retry } = useDialog()
    let fail = true
    const loader = mountLoader(async () => {
      if (fail) throw new ApiError('unknown', 'Failed to fetch', true)
      return 'data'
    })
    await vi.waitFor(() => expect(dialog.open).toBe(true))
    expect(dialog.text).toBe('Нет связи с сервером. Проверьте сеть и повторите попытку.')
    expect(loader.error.value).toBeInstanceOf(ApiError)
    fail = false
    retry()
    await vi.waitFor(() => expect(loader.data.value).toBe('data'))
    expect(loader.error.value).toBeNull()
  })

  it('every minute a period that ends now moves on and loads again; a failed refresh keeps the figures quietly', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    try {
      const period = usePeriod()
      period.chooseDays(7)
      const { dialog } = useDialog()
      const { failure, updatedAt } = useLiveStatus()
      const calls: PeriodBody[] = []
      let fail = false
      const loader = mountLoader(async (p) => {
        calls.push(p)
        if (fail) throw new ApiError('unknown', 'Failed to fetch', true)
        return `answer ${calls.length}`
      })
      await vi.waitFor(() => expect(loader.data.value).toBe('answer 1'))
      const firstUpdate = updatedAt.value!.getTime()

      await vi.advanceTimersByTimeAsync(liveIntervalMs)
      await vi.waitFor(() => expect(loader.data.value).toBe('answer 2'))
      expect(Date.parse(calls[1].to)).toBeGreaterThan(Date.parse(calls[0].to))
      expect(updatedAt.value!.getTime()).toBeGreaterThan(firstUpdate)

      fail = true
      await vi.advanceTimersByTimeAsync(liveIntervalMs)
      await vi.waitFor(() => expect(failure.value).toBeInstanceOf(ApiError))
      expect(dialog.open).toBe(false)
      expect(loader.data.value).toBe('answer 2')

      // A custom range does not move: nothing more is loaded.
      period.chooseRange('2024-05-03', '2024-05-10')
      await vi.waitFor(() => expect(calls.length).toBe(4))
      await vi.advanceTimersByTimeAsync(liveIntervalMs)
      expect(calls.length).toBe(4)
    } finally {
      vi.useRealTimers()
    }
  })
})
