// Accessibility checks of a page with axe-core. The console's policy allows only its own
// scripts, so the checker is evaluated through the browser's protocol rather than a tag.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const source = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

/** The page's critical and serious violations: rule, impact and the first offending element. */
export async function seriousViolations(page) {
  await page.evaluate(source)
  return page.evaluate(async () => {
    const { violations } = await globalThis.axe.run(document, { resultTypes: ['violations'] })
    return violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => ({ rule: v.id, impact: v.impact, count: v.nodes.length, first: v.nodes[0].html.slice(0, 200) }))
  })
}
