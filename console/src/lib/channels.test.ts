import { describe, expect, it } from 'vitest'
import { channelViews, outboxSettings } from './channels'

describe('the channels view', () => {
  it('shows settings and only whether a secret is set', () => {
    const [email, telegram, webhook] = channelViews({
      email: { host: 'smtp.example.org', port: 587, password: 'hunter2', to: ['a@example.org', 'b@example.org'] },
      telegram: { configured: true, token_set: false, chat_id: '-100' },
      queued: 2,
    })
    expect(email).toEqual({
      name: 'email',
      configured: true,
      settings: [
        { name: 'host', value: 'smtp.example.org', secret: false },
        { name: 'port', value: 587, secret: false },
        { name: 'password', value: true, secret: true },
        { name: 'to', value: 'a@example.org, b@example.org', secret: false },
      ],
    })
    expect(telegram.settings).toEqual([
      { name: 'token', value: false, secret: true },
      { name: 'chat_id', value: '-100', secret: false },
    ])
    expect(webhook).toEqual({ name: 'webhook', configured: false, settings: [] })
    expect(JSON.stringify([email, telegram])).not.toContain('hunter2')
  })

  it('reads channels under "channels" as well, and the rest as the outbox', () => {
    const answer = { channels: { webhook: { enabled: false, url: 'http://127.0.0.1/hook', headers: { Authorization: 'Bearer x' } } }, sent: 4 }
    const webhook = channelViews(answer)[2]
    expect(webhook.configured).toBe(false)
    expect(webhook.settings).toEqual([
      { name: 'url', value: 'http://127.0.0.1/hook', secret: false },
      { name: 'headers.Authorization', value: true, secret: true },
    ])
    expect(outboxSettings(answer)).toEqual([{ name: 'sent', value: 4, secret: false }])
    expect(outboxSettings({ email: {}, queued: 2 })).toEqual([{ name: 'queued', value: 2, secret: false }])
  })

  it('an empty answer: nothing set up', () => {
    expect(channelViews({}).map((c) => c.configured)).toEqual([false, false, false])
  })
})
