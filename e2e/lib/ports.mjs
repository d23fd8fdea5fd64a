import net from 'node:net'

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export async function freePort() {
  return (await freePorts(1))[0]
}

/**
 * `count` distinct TCP ports on 127.0.0.1 that were free a moment ago: all are held open
 * together before any is let go, so the system cannot hand out one of them twice.
 */
export async function freePorts(count) {
  const servers = await Promise.all(
    Array.from(
      { length: count },
      () =>
        new Promise((resolve, reject) => {
          const server = net.createServer()
          server.unref()
          server.on('error', reject)
          server.listen(0, '127.0.0.1', () => resolve(server))
        }),
    ),
  )
  const ports = servers.map((s) => s.address().port)
  await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))))
  return ports
}
