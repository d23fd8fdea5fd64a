import { ref, shallowRef, watch, type Ref } from 'vue'
import type { PeriodBody } from '@/lib/period'
import { usePeriod } from './usePeriod'
import { useDialog } from './useDialog'

/**
 * Loads a statistics answer for the shared period: once when the screen opens (after moving
 * a day choice to now), again on every change of the period or of what `key` returns (the
 * route's name, id or text). An answer that arrives after a newer request was made is dropped;
 * a failure opens the error dialog and keeps the last data.
 */
export function useStatsLoader<T>(fetch: (period: PeriodBody) => Promise<T>, key: () => unknown = () => null) {
  const period = usePeriod()
  const data = shallowRef<T | null>(null) as Ref<T | null>
  const loading = ref(false)
  const { showError } = useDialog()
  let latest = 0

  async function load() {
    const request = ++latest
    loading.value = true
    try {
      const answer = await fetch(period.body.value)
      if (request === latest) data.value = answer
    } catch (e) {
      if (request === latest) showError(e)
    } finally {
      if (request === latest) loading.value = false
    }
  }

  period.refresh()
  watch([period.body, key], load, { immediate: true })
  return { data, loading, reload: load }
}
