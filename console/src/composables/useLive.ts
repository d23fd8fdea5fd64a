import { onBeforeUnmount, ref, shallowRef } from 'vue'
import { endsNow } from '@/lib/period'
import { usePeriod } from './usePeriod'

export const liveIntervalMs = 60_000

// One beat for all loaders of the open screen.
const tick = ref(0)
const updatedAt = ref<Date | null>(null)
const failure = shallowRef<unknown>(null)
let screens = 0
let timer: ReturnType<typeof setInterval> | undefined

function beat() {
  const period = usePeriod()
  if (!endsNow(period.state.value) || document.visibilityState === 'hidden') return
  period.refresh()
  tick.value++
}

/**
 * Keeps the open statistics screen live: while a loader is mounted, a period that ends now
 * moves to the current moment every minute and `tick` counts up, so that the figures load again.
 */
export function useLiveRefresh() {
  if (screens++ === 0) timer = setInterval(beat, liveIntervalMs)
  onBeforeUnmount(() => {
    if (--screens === 0) clearInterval(timer)
  })
  return {
    tick,
    loaded() {
      updatedAt.value = new Date()
      failure.value = null
    },
    failed(error: unknown) {
      failure.value = error
    },
  }
}

/** When the figures on screen were last loaded, and why the last live refresh failed, if it did. */
export function useLiveStatus() {
  return { updatedAt, failure }
}
