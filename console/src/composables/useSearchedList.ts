import { ref, type Ref } from 'vue'
import { useDialog } from './useDialog'

/**
 * A catalogue list loaded by a search text: the latest search's answer wins (an earlier one that
 * arrives late is dropped), a failure shows in the error dialog, and `query` keeps the text the
 * list was last asked for so that it can be loaded again after a change.
 */
export function useSearchedList<T>(fetch: (q: string) => Promise<T[]>) {
  const { showError } = useDialog()
  const list = ref([]) as Ref<T[]>
  const loading = ref(false)
  const query = ref('')
  let latest = 0

  async function load(q: string = query.value) {
    query.value = q
    const request = ++latest
    loading.value = true
    try {
      const found = await fetch(q)
      if (request === latest) list.value = found
    } catch (e) {
      if (request === latest) showError(e)
    } finally {
      if (request === latest) loading.value = false
    }
  }
  load('')
  return { list, loading, query, load }
}
