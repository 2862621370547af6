// Vite on HTTPS with the self-signed certificate its SSL plugin makes, serving the project in
// the working directory on 127.0.0.1, on the port given with --port.
import basicSsl from "@vitejs/plugin-basic-ssl";
import { defineConfig } from "vite";

export default defineConfig({
  root: process.cwd(),
  plugins: [basicSsl()],
  server: { host: "127.0.0.1", strictPort: true },
  logLevel: "info",
  clearScreen: false,
});
