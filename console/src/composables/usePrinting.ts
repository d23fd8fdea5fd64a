import { readonly, ref } from 'vue'

// Whether the page is being printed: between the browser's beforeprint and afterprint.
const printing = ref(false)
if (typeof window !== 'undefined') {
  window.addEventListener('beforeprint', () => (printing.value = true))
  window.addEventListener('afterprint', () => (printing.value = false))
}

/** The print layout's cue: tables show every row and the chart takes the paper's width. */
export function usePrinting() {
  return readonly(printing)
}

/** Width in CSS pixels a chart takes on A4 landscape inside the print margins. */
export const printChartWidth = 1000
