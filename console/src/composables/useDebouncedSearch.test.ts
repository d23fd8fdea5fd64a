import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { useDebouncedSearch } from './useDebouncedSearch'

function setup(minLength: number) {
  const onSearch = vi.fn()
  let exposed!: ReturnType<typeof useDebouncedSearch>
  mount(defineComponent({ setup: () => ((exposed = useDebouncedSearch(minLength, onSearch)), () => h('div')) }))
  return { onSearch, ...exposed }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('useDebouncedSearch', () => {
  it('fires 500 ms after the last keystroke', async () => {
    const { onSearch, text } = setup(1)
    for (const typed of ['К', 'Ка', 'Кас']) {
      text.value = typed
      await nextTick()
      vi.advanceTimersByTime(300)
    }
    expect(onSearch).not.toHaveBeenCalled()
    vi.advanceTimersByTime(200)
    expect(onSearch).toHaveBeenCalledExactlyOnceWith('Кас')
  })

  it('waits for the minimum length and shows the hint below it', async () => {
    const { onSearch, text, tooShort } = setup(3)
    text.value = 'ab'
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(onSearch).not.toHaveBeenCalled()
    expect(tooShort.value).toBe(true)
    text.value = 'abc'
    await nextTick()
    expect(tooShort.value).toBe(false)
    vi.advanceTimersByTime(500)
    expect(onSearch).toHaveBeenCalledExactlyOnceWith('abc')
  })

  it('fires at once when emptied, dropping a pending search', async () => {
    const { onSearch, text } = setup(1)
    text.value = 'abc'
    await nextTick()
    text.value = ''
    await nextTick()
    expect(onSearch).toHaveBeenCalledExactlyOnceWith('')
    vi.advanceTimersByTime(1000)
    expect(onSearch).toHaveBeenCalledTimes(1)
  })
})
